// Cutting one picture of the whole desktop into its monitors' pictures.
#include "capture/desktop_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "capture/test_pattern_grabber.h"

namespace vantore {
namespace {

// A picture whose every pixel tells where it is: red = x, green = y (both below 256).
RgbaImage coordinates(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.reshape(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  return image;
}

// The part of `image` at (x, y) of the given size.
RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.reshape(width, height);
  for (std::uint32_t row = 0; row < height; ++row)
    std::copy_n(&image.pixels[((static_cast<std::size_t>(y) + row) * image.width + x) * 4], width * 4,
                &out.pixels[static_cast<std::size_t>(row) * width * 4]);
  return out;
}

TEST(SplitDesktop, CutsEachMonitorWhereTheLayoutPutsIt) {
  const RgbaImage desktop = coordinates(240, 100);
  struct Case {
    const char* name;
    std::vector<MonitorRect> rects;
    std::vector<std::array<std::uint32_t, 4>> cuts;  // x, y, width, height in the picture
  };
  const Case cases[] = {
      {"one monitor", {{0, 0, 240, 100}}, {{0, 0, 240, 100}}},
      {"side by side, the second lower and smaller",
       {{0, 0, 160, 100}, {160, 20, 80, 60}},
       {{0, 0, 160, 100}, {160, 20, 80, 60}}},
      {"pictured at twice the logical size", {{0, 0, 80, 50}, {80, 0, 40, 25}}, {{0, 0, 160, 100}, {160, 0, 80, 50}}},
      {"origin left of and above zero, order kept",
       {{0, 0, 120, 50}, {-120, -50, 120, 100}},
       {{120, 50, 120, 50}, {0, 0, 120, 100}}},
  };
  for (const Case& c : cases) {
    std::vector<RgbaImage> monitors(3);  // more images than monitors: the extra ones go
    ASSERT_TRUE(split_desktop(desktop, c.rects, monitors)) << c.name;
    ASSERT_EQ(monitors.size(), c.cuts.size()) << c.name;
    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      const auto [x, y, w, h] = c.cuts[i];
      EXPECT_EQ(monitors[i], crop(desktop, x, y, w, h)) << c.name << ", monitor " << i;
    }
  }
}

TEST(SplitDesktop, RefusesALayoutThePictureDoesNotShow) {
  const RgbaImage desktop = coordinates(240, 100);
  struct Case {
    const char* name;
    std::vector<MonitorRect> rects;
  };
  const Case cases[] = {
      {"no monitor", {}},
      {"a monitor of no size", {{0, 0, 240, 100}, {240, 0, 0, 100}}},
      {"another shape (a monitor added since the picture)", {{0, 0, 240, 100}, {240, 0, 100, 100}}},
      {"a scale that is not the same both ways", {{0, 0, 240, 50}}},
      {"monitors off whole pixels", {{0, 0, 17, 15}, {17, 0, 19, 15}}},
  };
  for (const Case& c : cases) {
    std::vector<RgbaImage> monitors{TestPatternGrabber::grey(2, 2)};
    EXPECT_FALSE(split_desktop(desktop, c.rects, monitors)) << c.name;
    EXPECT_EQ(monitors, std::vector<RgbaImage>{TestPatternGrabber::grey(2, 2)}) << c.name << ": left alone";
  }
}

}  // namespace
}  // namespace vantore
