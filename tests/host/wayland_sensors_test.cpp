// The Wayland sensors against a real compositor (headless sway, started by run_with_sway.sh):
// active seconds from its idle notifications while wtype types, none after the time-out;
// screenshots of every output through screencopy, alone and through the host's pipeline.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "activity/input_hook_wayland.h"
#include "capture/screen_grabber_wayland.h"
#include "host/wayland_host.h"
#include "support/wall_clock.h"
#include "temp_dir.h"
#include "wayland_activity_check.h"

namespace vantore {
namespace {

// Every case needs the compositor; without it the case is skipped with the runner's reason
// (in SetUp, so that the skip ends the case).
class WithCompositor : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* state = std::getenv("VANTORE_WAYLAND");
    if (!state || std::string(state) != "running") GTEST_SKIP() << (state ? state : "not under run_with_sway.sh");
  }
};
using WaylandIdleNotifications = WithCompositor;
using WaylandScreencopy = WithCompositor;
using WaylandHostCapture = WithCompositor;
using WaylandScreencopyOutputs = WithCompositor;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(WaylandIdleNotifications, TypingMarksItsSecondsAndSilenceMarksNone) {
  // Five seconds of typing through the virtual keyboard.
  testing::expect_active_seconds_follow_input(wayland_input_hook_body(false), [] {
    ASSERT_EQ(std::system("wtype -d 100 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 0);
  });
}

// ---- Screenshots through screencopy --------------------------------------------------------

struct Rgb {
  std::uint8_t r, g, b;
};
// The background of HEADLESS-1 in run_with_sway.sh.
constexpr Rgb kBackground{0x20, 0x40, 0x80};

// The largest difference of any channel of any pixel from the colour `expected` gives for
// its place; alpha must be opaque.
int max_deviation(const RgbaImage& image, const std::function<Rgb(std::uint32_t, std::uint32_t)>& expected) {
  int worst = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixels.data() + RgbaImage::byte_size(image.width, y) + 4 * x;
      const Rgb want = expected(x, y);
      worst = std::max(
          {worst, std::abs(p[0] - want.r), std::abs(p[1] - want.g), std::abs(p[2] - want.b), std::abs(p[3] - 255)});
    }
  return worst;
}
int max_deviation(const RgbaImage& image, Rgb colour) {
  return max_deviation(image, [&](std::uint32_t, std::uint32_t) { return colour; });
}

struct Grab {
  std::vector<RgbaImage> images;
  std::string error;  // of the last attempt, empty when it worked
};

// Grabs until `painted` holds for the images: the background is drawn by swaybg, a client
// that sway starts, a moment after an output appears or its background changes. Gives the
// last attempt.
Grab grab_until(ScreenGrabber& grabber, const std::function<bool(const std::vector<RgbaImage>&)>& painted) {
  Grab grab;
  for (int attempt = 0; attempt < 150; ++attempt) {
    auto grabbed = grabber.grab_into(grab.images);
    grab.error = grabbed ? "" : grabbed.error();
    if (grabbed && painted(grab.images)) break;
    sleep_ms(100);
  }
  return grab;
}

bool first_pixel_is(const RgbaImage& image, Rgb colour) {
  return image.well_formed() && !image.pixels.empty() && image.pixels[0] == colour.r && image.pixels[1] == colour.g &&
         image.pixels[2] == colour.b;
}

void swaymsg(const std::string& arguments) {
  ASSERT_EQ(std::system(("swaymsg -q " + arguments).c_str()), 0) << arguments;
}

TEST_F(WaylandScreencopy, GrabsTheOutputInItsColourAgainAndConcurrently) {
  ASSERT_TRUE(wayland_screencopy_offered());
  WaylandScreenGrabber grabber;
  const Grab grab = grab_until(grabber, [](const auto& images) { return first_pixel_is(images.at(0), kBackground); });
  ASSERT_EQ(grab.error, "");
  ASSERT_EQ(grab.images.size(), 1u);
  ASSERT_EQ(grab.images[0].width, 640u);
  ASSERT_EQ(grab.images[0].height, 480u);
  ASSERT_TRUE(grab.images[0].well_formed());
  EXPECT_EQ(max_deviation(grab.images[0], kBackground), 0) << "pixman draws a solid colour exactly";

  // Again into the same images (the connection and buffer are kept), after letting go of
  // them, and from two threads at once (a check beside a capture).
  std::vector<RgbaImage> again = grab.images;
  ASSERT_TRUE(grabber.grab_into(again));
  EXPECT_EQ(again, grab.images);
  grabber.release_kept();
  ASSERT_TRUE(grabber.grab_into(again));
  EXPECT_EQ(again, grab.images);
  std::vector<RgbaImage> beside;
  std::expected<void, std::string> beside_result;
  std::thread other([&] { beside_result = grabber.grab_into(beside); });
  const auto own_result = grabber.grab_into(again);
  other.join();
  ASSERT_TRUE(own_result) << own_result.error();
  ASSERT_TRUE(beside_result) << beside_result.error();
  EXPECT_EQ(again, grab.images);
  EXPECT_EQ(beside, grab.images);
}

TEST_F(WaylandHostCapture, ChecksAndCapturesThroughScreencopy) {
  WaylandHost host;
  ASSERT_EQ(host.capture_path(), WaylandCapture::Screencopy);
  WaylandScreenGrabber grabber;
  ASSERT_EQ(grab_until(grabber, [](const auto& images) { return first_pixel_is(images.at(0), kBackground); }).error,
            "");

  const auto checked = host.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 1u);
  for (const bool blur : {false, true}) {
    const auto captured = host.capture_screens(blur);
    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->shots.size(), 1u);
    const MonitorShot& shot = captured->shots[0];
    EXPECT_EQ(shot.monitor_index, 0u);
    EXPECT_EQ(shot.width, 640u);
    EXPECT_EQ(shot.height, 480u);
    EXPECT_EQ(shot.blurred, blur);
    EXPECT_EQ(std::string(shot.webp.begin(), shot.webp.begin() + 4), "RIFF");
    ASSERT_TRUE(captured->thumbnail_data_url);
    EXPECT_TRUE(captured->thumbnail_data_url->starts_with("data:image/webp;base64,"));
  }
}

// Run against a sway of its own (the outputs change): the picture's rows come top to bottom,
// and a second output comes second, at its own size.
TEST_F(WaylandScreencopyOutputs, RowsTopDownAndOutputsInTheRegistrysOrder) {
  // HEADLESS-1 gets a picture: a band of 120 rows on top, a strip of 160 columns on the left
  // below it, the background elsewhere. swaybg runs as nobody: the folder must be readable.
  constexpr Rgb kTop{0xc0, 0x30, 0x10}, kLeft{0x30, 0xa0, 0x50}, kSecond{0x80, 0x20, 0x40};
  const auto expected = [&](std::uint32_t x, std::uint32_t y) {
    return y < 120 ? kTop : x < 160 ? kLeft : kBackground;
  };
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string picture = (folder / "pattern.png").string();
  ASSERT_EQ(std::system(("convert -size 640x480 xc:'#204080' -fill '#30a050' -draw 'rectangle 0,0 159,479' "
                         "-fill '#c03010' -draw 'rectangle 0,0 639,119' " +
                         picture)
                            .c_str()),
            0);
  ASSERT_EQ(chmod(picture.c_str(), 0644), 0);
  swaymsg("output HEADLESS-1 background " + picture + " stretch");
  swaymsg("create_output");
  swaymsg("output HEADLESS-2 resolution 320x240 background '#802040' solid_color");

  WaylandScreenGrabber grabber;
  const Grab grab = grab_until(grabber, [&](const auto& images) {
    return images.size() == 2 && first_pixel_is(images[0], kTop) && images[1].width == 320 &&
           first_pixel_is(images[1], kSecond);
  });
  ASSERT_EQ(grab.error, "");
  ASSERT_EQ(grab.images.size(), 2u);
  ASSERT_EQ(grab.images[0].width, 640u);
  ASSERT_EQ(grab.images[0].height, 480u);
  EXPECT_EQ(max_deviation(grab.images[0], expected), 0);
  ASSERT_EQ(grab.images[1].width, 320u);
  ASSERT_EQ(grab.images[1].height, 240u);
  EXPECT_EQ(max_deviation(grab.images[1], kSecond), 0);

  WaylandHost host;
  const auto checked = host.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 2u);
  const auto captured = host.capture_screens(false);
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->shots.size(), 2u);
  EXPECT_EQ(captured->shots[0].width, 640u);
  EXPECT_EQ(captured->shots[1].monitor_index, 1u);
  EXPECT_EQ(captured->shots[1].width, 320u);
  EXPECT_EQ(captured->shots[1].height, 240u);
  EXPECT_TRUE(captured->thumbnail_data_url);
}

}  // namespace
}  // namespace vantore
