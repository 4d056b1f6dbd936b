#pragma once
// Cutting one picture of the whole desktop (what a desktop portal hands out) into the
// pictures of its monitors, from where the monitors lie in the desktop's logical space.

#include <cstdint>
#include <vector>

#include "capture/rgba_image.h"

namespace vantore {

// A monitor's place in the desktop's logical coordinates.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

// Fills `monitors` with one image per rectangle, in their order, cut from `desktop`. The
// desktop picture covers the rectangles' bounding box at one scale in both directions (a
// scaled desktop is pictured at more pixels than logical units); every rectangle must fall
// on whole pixels of it. When the picture and the rectangles do not fit together like that
// (a monitor added or moved between the two readings, a layout the picture does not show),
// answers false and leaves `monitors` alone: cutting on a guess would give wrong pictures.
bool split_desktop(const RgbaImage& desktop, const std::vector<MonitorRect>& rects, std::vector<RgbaImage>& monitors);

}  // namespace vantore
