#include "capture/test_pattern_grabber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vantore {
namespace {

TEST(TestPatternGrabber, GivesOneImagePerMonitorInOrderAndTheSameEveryTime) {
  TestPatternGrabber grabber({{64, 48}, {30, 20}, {100, 10}});
  const auto first = grabber.grab_monitors();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].width, 64u);
  EXPECT_EQ((*first)[1].height, 20u);
  EXPECT_EQ((*first)[2].width, 100u);
  for (const RgbaImage& image : *first) EXPECT_TRUE(image.well_formed());
  EXPECT_EQ(grabber.grab_monitors(), first);
  EXPECT_EQ((*first)[1], TestPatternGrabber::pattern(30, 20, 1));
}

TEST(TestPatternGrabber, MonitorsOfTheSameSizeShowDifferentPictures) {
  EXPECT_NE(TestPatternGrabber::pattern(64, 48, 0), TestPatternGrabber::pattern(64, 48, 1));
}

TEST(TestPatternGrabber, PatternIsOpaqueAndNotBlack) {
  const RgbaImage image = TestPatternGrabber::pattern(17, 9, 0);
  bool any_colour = false;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(image.pixels[i + 3], 255);
    any_colour = any_colour || image.pixels[i] || image.pixels[i + 1] || image.pixels[i + 2];
  }
  EXPECT_TRUE(any_colour);
}

TEST(TestPatternGrabber, BlankMakesEveryMonitorBlackAndOpaque) {
  TestPatternGrabber grabber({{8, 4}, {5, 5}});
  grabber.set_blank();
  const auto images = grabber.grab_monitors();
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0], TestPatternGrabber::black(8, 4));
  EXPECT_EQ((*images)[1], TestPatternGrabber::black(5, 5));
  EXPECT_EQ((*images)[1].pixels[3], 255);
  EXPECT_EQ((*images)[1].pixels[0], 0);
}

TEST(TestPatternGrabber, ScriptedFailureAndEmptyDesktop) {
  TestPatternGrabber grabber;
  grabber.set_failure(monitor_capture_failed("BitBlt refused"));
  EXPECT_EQ(grabber.grab_monitors(), std::unexpected(std::string("capture failed: BitBlt refused")));
  grabber.set_monitors({});
  EXPECT_EQ(grabber.grab_monitors(), std::unexpected(std::string("no monitors were found")));
  grabber.set_monitors({{4, 4}});
  EXPECT_TRUE(grabber.grab_monitors().has_value());
}

}  // namespace
}  // namespace vantore

namespace vantore {
namespace {

TEST(TestPatternGrabber, PatternNames) {
  EXPECT_EQ(test_pattern_from_name("gradient"), TestPattern::Gradient);
  EXPECT_EQ(test_pattern_from_name("noise"), TestPattern::Noise);
  EXPECT_EQ(test_pattern_from_name("black"), TestPattern::Black);
  EXPECT_EQ(test_pattern_from_name("grey"), TestPattern::Grey);
  for (const char* unknown : {"", "gray", "Grey", "white", "noise "})
    EXPECT_FALSE(test_pattern_from_name(unknown)) << unknown;
}

TEST(TestPatternGrabber, NoiseIsSeededOpaqueAndSpreadOverEveryByteValue) {
  const RgbaImage a = TestPatternGrabber::noise(63, 41, 0);  // odd pixel count: the last draw is half used
  ASSERT_TRUE(a.well_formed());
  EXPECT_EQ(a, TestPatternGrabber::noise(63, 41, 0));
  EXPECT_NE(a, TestPatternGrabber::noise(63, 41, 1));
  // The first two pixels are fixed for every build and machine (SplitMix64 from the state 0x56414e544f524531, worked
  // out separately).
  const std::vector<std::uint8_t> first(a.pixels.begin(), a.pixels.begin() + 8);
  EXPECT_EQ(first, (std::vector<std::uint8_t>{0x1f, 0x58, 0xcc, 255, 0xdb, 0xbf, 0x0f, 255}));
  std::array<int, 256> seen{};
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    EXPECT_EQ(a.pixels[i + 3], 255);
    for (int c = 0; c < 3; ++c) ++seen[a.pixels[i + c]];
  }
  // 7749 samples over 256 values: about 30 each; a broken generator leaves gaps.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
  EXPECT_EQ(a.pixels[a.pixels.size() - 1], 255);
}

TEST(TestPatternGrabber, GreyIsOneOpaqueLevelEverywhere) {
  const RgbaImage image = TestPatternGrabber::grey(9, 7);
  ASSERT_TRUE(image.well_formed());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(image.pixels[i], 128);
    EXPECT_EQ(image.pixels[i + 1], 128);
    EXPECT_EQ(image.pixels[i + 2], 128);
    EXPECT_EQ(image.pixels[i + 3], 255);
  }
  EXPECT_EQ(TestPatternGrabber::grey(2, 1, 9).pixels, (PixelBuffer{9, 9, 9, 255, 9, 9, 9, 255}));
}

TEST(TestPatternGrabber, EachMonitorShowsItsPattern) {
  TestPatternGrabber grabber({{40, 30, TestPattern::Noise},
                              {40, 30, TestPattern::Grey},
                              {40, 30, TestPattern::Black},
                              {40, 30, TestPattern::Gradient},
                              {40, 30, TestPattern::Noise}});
  const auto images = grabber.grab_monitors();
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 5u);
  EXPECT_EQ((*images)[0], TestPatternGrabber::noise(40, 30, 0));
  EXPECT_EQ((*images)[1], TestPatternGrabber::grey(40, 30));
  EXPECT_EQ((*images)[2], TestPatternGrabber::black(40, 30));
  EXPECT_EQ((*images)[3], TestPatternGrabber::pattern(40, 30, 3));
  EXPECT_EQ((*images)[4], TestPatternGrabber::noise(40, 30, 4)) << "noise is seeded by the monitor's position";
  grabber.set_blank();
  const auto blank = grabber.grab_monitors();
  ASSERT_TRUE(blank.has_value());
  for (const RgbaImage& image : *blank) EXPECT_EQ(image, TestPatternGrabber::black(40, 30));
}

}  // namespace
}  // namespace vantore
