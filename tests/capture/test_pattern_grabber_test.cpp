#include "capture/test_pattern_grabber.h"

#include <gtest/gtest.h>

#include <algorithm>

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
