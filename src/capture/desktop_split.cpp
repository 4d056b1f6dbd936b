#include "capture/desktop_split.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantore {

namespace {

// Keeps the products below within 64 bits (no screen comes near it).
constexpr std::int64_t kLargestSide = std::int64_t{1} << 24;

// A length of the logical space in pixels of the picture: `units` × pixels ÷ extent, when that
// is a whole number.
bool to_pixels(std::int64_t units, std::int64_t pixels, std::int64_t extent, std::int64_t& out) {
  const std::int64_t scaled = units * pixels;
  if (scaled % extent != 0) return false;
  out = scaled / extent;
  return true;
}

}  // namespace

bool split_desktop(const RgbaImage& desktop, const std::vector<MonitorRect>& rects, std::vector<RgbaImage>& monitors) {
  if (rects.empty() || !desktop.well_formed() || desktop.width == 0 || desktop.height == 0) return false;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = right;
  for (const MonitorRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) return false;
    left = std::min<std::int64_t>(left, r.x);
    top = std::min<std::int64_t>(top, r.y);
    right = std::max<std::int64_t>(right, std::int64_t{r.x} + r.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{r.y} + r.height);
  }
  const std::int64_t extent_x = right - left;
  const std::int64_t extent_y = bottom - top;
  const std::int64_t w = desktop.width;
  const std::int64_t h = desktop.height;
  if (w > kLargestSide || h > kLargestSide) return false;
  // One scale for both directions.
  if (w * extent_y != h * extent_x) return false;

  struct Cut {
    std::int64_t x, y, width, height;
  };
  std::vector<Cut> cuts;
  cuts.reserve(rects.size());
  for (const MonitorRect& r : rects) {
    Cut cut{};
    if (!to_pixels(r.x - left, w, extent_x, cut.x) || !to_pixels(r.y - top, h, extent_y, cut.y) ||
        !to_pixels(r.width, w, extent_x, cut.width) || !to_pixels(r.height, h, extent_y, cut.height))
      return false;
    cuts.push_back(cut);
  }

  monitors.resize(cuts.size());
  const std::size_t desktop_row = static_cast<std::size_t>(w) * RgbaImage::kBytesPerPixel;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    RgbaImage& image = monitors[i];
    image.reshape(static_cast<std::uint32_t>(cut.width), static_cast<std::uint32_t>(cut.height));
    const std::size_t row = static_cast<std::size_t>(cut.width) * RgbaImage::kBytesPerPixel;
    for (std::int64_t y = 0; y < cut.height; ++y) {
      const std::size_t from = static_cast<std::size_t>(cut.y + y) * desktop_row +
                               static_cast<std::size_t>(cut.x) * RgbaImage::kBytesPerPixel;
      std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row, desktop.pixels.data() + from, row);
    }
  }
  return true;
}

}  // namespace vantore
