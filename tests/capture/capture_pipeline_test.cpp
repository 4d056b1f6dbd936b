#include "capture/capture_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "capture/phash.h"
#include "capture/resample.h"
#include "capture/test_pattern_grabber.h"
#include "capture/webp_encode.h"
#include "webp_check.h"

namespace vantore {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/webp;base64,";

std::string blocked_message(std::string_view reason) {
  return "Vantore received a blank screen (" + std::string(reason) +
         "). Unlock the screen and make sure no screen-capture blocking or privacy software is active, then try "
         "again.";
}

// Hands out fixed images, or throws, for the cases a pattern cannot produce.
class FixedGrabber final : public ScreenGrabber {
 public:
  explicit FixedGrabber(std::vector<RgbaImage> images) : images_(std::move(images)) {}
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override {
    if (throws_) throw std::runtime_error("display server went away");
    images = images_;
    return {};
  }
  bool throws_ = false;

 private:
  std::vector<RgbaImage> images_;
};

RgbaImage with_pixel(RgbaImage image, std::size_t pixel, std::array<std::uint8_t, 4> rgba) {
  std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
  return image;
}

TEST(BlankTest, OnlyRedGreenOrBlueCountAsContent) {
  const RgbaImage black = TestPatternGrabber::black(7, 5);  // alpha 255 everywhere
  struct Case {
    const char* name;
    RgbaImage image;
    bool visible;
  };
  const Case cases[] = {
      {"all zero", RgbaImage{3, 2, PixelBuffer(24, 0)}, false},
      {"black with opaque alpha", black, false},
      {"black with odd alpha", with_pixel(black, 4, {0, 0, 0, 17}), false},
      {"one red pixel, last", with_pixel(black, 34, {255, 0, 0, 255}), true},
      {"one dim green pixel, first", with_pixel(black, 0, {0, 1, 0, 0}), true},
      {"one dim blue pixel in the middle", with_pixel(black, 17, {0, 0, 1, 255}), true},
      {"no pixels", RgbaImage{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_visible_pixel(pixel_rows_of(c.image)), c.visible) << c.name;

  // A display server's rows: black pixels, the bytes after each row and the unused byte full.
  constexpr std::uint32_t kWidth = 3, kHeight = 2;
  constexpr std::size_t kStride = 4 * kWidth + 8;
  std::vector<std::uint8_t> words(kStride * kHeight, 0xFF);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) std::fill_n(words.begin() + y * kStride + 4 * x, 3, 0);
  PixelRows frame{words.data(), kStride, kWidth, kHeight, ChannelOrder::kBgrx, words.size()};
  EXPECT_FALSE(has_visible_pixel(frame)) << "black rows between full padding";
  words[kStride + 4 * 2] = 1;  // blue of the last pixel
  EXPECT_TRUE(has_visible_pixel(frame)) << "one dim blue pixel in the last row";
}

TEST(CaptureError, CarriesCodeSentenceAndSettingsLink) {
  const CaptureError error = capture_blocked_error("every captured pixel was black");
  EXPECT_EQ(error.code, "SCREEN_CAPTURE_BLOCKED");
  EXPECT_EQ(error.message,
            "Vantore received a blank screen (every captured pixel was black). Unlock the screen and make sure no "
            "screen-capture blocking or privacy software is active, then try again.");
  EXPECT_EQ(error.settings_url, "ms-settings:privacy");
}

TEST(FitToWidth, CapsTheWidthAndScalesTheHeight) {
  struct Case {
    std::uint32_t width, height, max_width;
    ImageSize expected;
  };
  const Case cases[] = {
      {3840, 2160, 1600, {1600, 900}},  {2560, 1440, 1600, {1600, 900}},
      {1600, 1200, 1600, {1600, 1200}},                                   // exactly at the limit: unchanged
      {1280, 1024, 1600, {1280, 1024}}, {1601, 1000, 1600, {1600, 999}},  // 999.375
      {3200, 3, 1600, {1600, 2}},                                         // 1.5 rounds away from zero
      {3840, 2160, 360, {360, 203}},                                      // 202.5 rounds away from zero
      {720, 5, 360, {360, 3}},                                            // 2.5 → 3, not to the even 2
      {100000, 10, 1600, {1600, 1}},                                      // 0.16 would be 0: at least 1
      {3200, 1, 1600, {1600, 1}},       {5, 3, 360, {5, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_to_width(c.width, c.height, c.max_width), c.expected)
        << c.width << "x" << c.height << " max " << c.max_width;
  }
}

TEST(CheckCapture, CountsMonitorsOfAGoodGrab) {
  TestPatternGrabber grabber({{64, 48}, {32, 32}});
  EXPECT_EQ(check_capture(grabber), 2u);
}

TEST(CheckCapture, BlackMonitorBesideANormalOneIsFine) {
  TestPatternGrabber grabber({{64, 48}, {32, 32, TestPattern::Black}});
  EXPECT_EQ(check_capture(grabber), 2u);
}

TEST(CheckCapture, EveryFailurePutsItsTextInsideTheSentence) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;
    std::vector<TestMonitor> monitors;
    std::string reason;
  };
  const Case cases[] = {
      {"locked screen",
       std::nullopt,
       {{64, 48, TestPattern::Black}, {32, 32, TestPattern::Black}},
       "every captured pixel was black"},
      {"no monitor", std::nullopt, {}, "no monitors were found"},
      {"enumeration",
       enumerate_monitors_failed("Xrandr missing"),
       {{8, 8}},
       "could not enumerate monitors: Xrandr missing"},
      {"copy", monitor_capture_failed("BitBlt failed"), {{8, 8}}, "capture failed: BitBlt failed"},
  };
  for (const Case& c : cases) {
    TestPatternGrabber grabber(c.monitors);
    if (c.failure) grabber.set_failure(*c.failure);
    const auto checked = check_capture(grabber);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), capture_blocked_error(c.reason)) << c.name;
    EXPECT_EQ(checked.error().message, blocked_message(c.reason)) << c.name;

    const auto captured = capture_screens(grabber, false);
    ASSERT_FALSE(captured.has_value()) << c.name;
    ASSERT_TRUE(std::holds_alternative<CaptureError>(captured.error())) << c.name;
    EXPECT_EQ(std::get<CaptureError>(captured.error()).message, blocked_message(c.reason)) << c.name;
  }
}

TEST(CheckCapture, MalformedOrThrowingGrabIsACaptureFailure) {
  FixedGrabber short_buffer({RgbaImage{4, 4, PixelBuffer(10, 255)}});
  auto checked = check_capture(short_buffer);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, blocked_message("capture failed: monitor 0 gave 10 bytes for 4x4 pixels"));

  FixedGrabber empty_monitor({TestPatternGrabber::pattern(8, 8, 0), RgbaImage{}});
  checked = check_capture(empty_monitor);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, blocked_message("capture failed: monitor 1 gave 0 bytes for 0x0 pixels"));

  FixedGrabber throwing({TestPatternGrabber::pattern(8, 8, 0)});
  throwing.throws_ = true;
  const auto captured = capture_screens(throwing, false);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(std::get<CaptureError>(captured.error()).message,
            blocked_message("capture failed: display server went away"));
}

// A grabber whose failure texts are whole sentences for the employee (a desktop's refusal).
class RefusedGrabber final : public ScreenGrabber {
 public:
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>&) override { return std::unexpected(text_); }
  bool is_whole_message(std::string_view error) const override { return error == kRefusal; }
  static constexpr std::string_view kRefusal = "The desktop said no.";
  std::string text_{kRefusal};
};

TEST(CheckCapture, AGrabbersWholeSentenceIsShownAsItIs) {
  RefusedGrabber refused;
  auto checked = check_capture(refused);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), (CaptureError{std::string(kCaptureBlockedCode), std::string(RefusedGrabber::kRefusal),
                                           std::string(kCaptureSettingsUrl)}));
  auto captured = capture_screens(refused, false);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(std::get<CaptureError>(captured.error()).message, RefusedGrabber::kRefusal);

  // Its other failures go inside the blank-screen message as every grabber's do.
  refused.text_ = monitor_capture_failed("the portal went away");
  checked = check_capture(refused);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, blocked_message("capture failed: the portal went away"));
}

TEST(CaptureScreens, ThreeMonitorsKeepOrderIndicesAndSizes) {
  TestPatternGrabber grabber({{1700, 850}, {800, 600}, {1024, 768}});
  const auto result = capture_screens(grabber, false);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->shots.size(), 3u);

  const ImageSize expected_sizes[] = {{1600, 800}, {800, 600}, {1024, 768}};
  const TestMonitor sources[] = {{1700, 850}, {800, 600}, {1024, 768}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const MonitorShot& shot = result->shots[i];
    EXPECT_EQ(shot.monitor_index, i);
    EXPECT_EQ((ImageSize{shot.width, shot.height}), expected_sizes[i]);
    EXPECT_FALSE(shot.blurred);
    const auto info = test::webp_info(shot.webp);
    ASSERT_TRUE(info.has_value()) << "monitor " << i;
    EXPECT_EQ(info->width, static_cast<int>(shot.width));
    EXPECT_EQ(info->height, static_cast<int>(shot.height));
    EXPECT_TRUE(info->lossy);
    // The hash belongs to this monitor's picture at full size, so the order is the grab's.
    EXPECT_EQ(shot.phash, perceptual_hash(TestPatternGrabber::pattern(sources[i].width, sources[i].height, i)))
        << "monitor " << i;
  }
}

TEST(CaptureScreens, OneThumbnailFromMonitorZeroOnly) {
  // Monitor 0 is 2:1, the others 4:3, so the thumbnail's height says where it came from.
  TestPatternGrabber grabber({{720, 360}, {400, 300}, {480, 360}});
  const auto result = capture_screens(grabber, false);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->thumbnail_data_url.has_value());
  const std::string& url = *result->thumbnail_data_url;
  ASSERT_TRUE(url.starts_with(kDataUrlPrefix));
  const auto bytes = test::base64_decode(std::string_view(url).substr(kDataUrlPrefix.size()));
  ASSERT_TRUE(bytes.has_value());
  const auto info = test::webp_info(*bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 360);
  EXPECT_EQ(info->height, 180);
}

TEST(CaptureScreens, NarrowMonitorKeepsItsSizeAndSmallThumbnailIsNotEnlarged) {
  TestPatternGrabber grabber({{200, 100}});
  const auto result = capture_screens(grabber, false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((ImageSize{result->shots[0].width, result->shots[0].height}), (ImageSize{200, 100}));
  const auto bytes = test::base64_decode(std::string_view(*result->thumbnail_data_url).substr(kDataUrlPrefix.size()));
  ASSERT_TRUE(bytes.has_value());
  const auto info = test::webp_info(*bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 200);
  EXPECT_EQ(info->height, 100);
}

TEST(CaptureScreens, BlurMarksEveryShotAndHashesTheBlurredPicture) {
  TestPatternGrabber grabber({{240, 160}, {100, 60}});
  const auto sharp = capture_screens(grabber, false);
  const auto blurred = capture_screens(grabber, true);
  ASSERT_TRUE(sharp.has_value());
  ASSERT_TRUE(blurred.has_value());
  ASSERT_EQ(blurred->shots.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const RgbaImage source = TestPatternGrabber::pattern(i == 0 ? 240 : 100, i == 0 ? 160 : 60, i);
    EXPECT_TRUE(blurred->shots[i].blurred);
    EXPECT_FALSE(sharp->shots[i].blurred);
    EXPECT_EQ(blurred->shots[i].phash, perceptual_hash(privacy_blur(source))) << "monitor " << i;
    EXPECT_NE(blurred->shots[i].phash, sharp->shots[i].phash) << "monitor " << i;
    EXPECT_EQ(blurred->shots[i].width, sharp->shots[i].width);
  }
  // The file is made from the blurred picture: it decodes close to it, not to the sharp one.
  const auto decoded = test::decode_webp(blurred->shots[0].webp);
  ASSERT_TRUE(decoded.has_value());
  const RgbaImage soft = privacy_blur(TestPatternGrabber::pattern(240, 160, 0));
  const RgbaImage crisp = TestPatternGrabber::pattern(240, 160, 0);
  long to_soft = 0;
  long to_crisp = 0;
  for (std::size_t i = 0; i < soft.pixels.size(); ++i) {
    to_soft += std::abs(int(decoded->pixels[i]) - int(soft.pixels[i]));
    to_crisp += std::abs(int(decoded->pixels[i]) - int(crisp.pixels[i]));
  }
  EXPECT_LT(to_soft * 3, to_crisp);
}

TEST(CaptureScreens, AWideMonitorsFilesComeFromItsBlurredPicture) {
  // Wider than the main image: the blurred picture is never made whole, its rows go straight
  // into the resizes. Each file must be the bytes of encoding the resized blurred picture.
  TestPatternGrabber grabber({{1700, 850}});
  const auto result = capture_screens(grabber, true);
  ASSERT_TRUE(result.has_value());
  const MonitorShot& shot = result->shots[0];
  const RgbaImage blurred = privacy_blur(TestPatternGrabber::pattern(1700, 850, 0));
  EXPECT_TRUE(shot.blurred);
  EXPECT_EQ(shot.webp, encode_webp(resize_image(blurred, 1600, 800), kMainWebpQuality).value());
  EXPECT_EQ(result->thumbnail_data_url,
            webp_data_url(encode_webp(resize_image(blurred, 360, 180), kThumbnailWebpQuality).value()));
  EXPECT_EQ(shot.phash, perceptual_hash(blurred));
}

TEST(CaptureScreens, TinyMonitorBlursThroughOnePixelAndKeepsItsSize) {
  TestPatternGrabber grabber({{5, 3}});
  const auto result = capture_screens(grabber, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((ImageSize{result->shots[0].width, result->shots[0].height}), (ImageSize{5, 3}));
  const auto decoded = test::decode_webp(result->shots[0].webp);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 3u);
}

TEST(CaptureScreens, MainEncodingFailureFailsTheWholeCapture) {
  // A monitor taller than WebP allows (16383) that is narrow enough to keep its size.
  TestPatternGrabber grabber({{64, 48}, {2, 16384}});
  const auto result = capture_screens(grabber, false);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<EncodingFailure>(result.error()));
  EXPECT_EQ(std::get<EncodingFailure>(result.error()).message, "webp encoding failed: VP8_ENC_ERROR_BAD_DIMENSION");
}

TEST(CaptureScreens, UltraHdMonitorBecomes1600By900) {
  TestPatternGrabber grabber({{3840, 2160}});
  const auto result = capture_screens(grabber, false);
  ASSERT_TRUE(result.has_value());
  const MonitorShot& shot = result->shots[0];
  EXPECT_EQ((ImageSize{shot.width, shot.height}), (ImageSize{1600, 900}));
  const auto info = test::webp_info(shot.webp);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 1600);
  EXPECT_EQ(info->height, 900);
}

// Lends each monitor of a pattern as a display server's shared buffer holds it: blue, green,
// red and a byte that means nothing (here changing from pixel to pixel), rows with bytes after
// each, so that anything reading the wrong byte, the unused one or past a row's end shows.
class LendingGrabber final : public ScreenGrabber {
 public:
  explicit LendingGrabber(std::vector<TestMonitor> monitors) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const RgbaImage picture = TestPatternGrabber::render(monitors[i], static_cast<std::uint32_t>(i));
      const std::size_t stride = 4 * static_cast<std::size_t>(picture.width) + 12;
      std::vector<std::uint8_t>& words = buffers_.emplace_back(stride * picture.height, 0xA5);
      for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
          const std::uint8_t* rgba = picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
          std::uint8_t* word = words.data() + y * stride + 4 * x;
          word[0] = rgba[2];
          word[1] = rgba[1];
          word[2] = rgba[0];
          word[3] = static_cast<std::uint8_t>(x * 37 + y);
        }
      }
      frames_.push_back({words.data(), stride, picture.width, picture.height, ChannelOrder::kBgrx, words.size()});
    }
  }
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>&) override {
    return std::unexpected(std::string("only lends"));
  }
  std::expected<void, std::string> grab_screens(GrabbedScreens& screens) override {
    screens.let_go();
    screens.frames = frames_;
    screens.lent = std::make_shared<int>(0);
    lent_ = screens.lent;
    return {};
  }
  // Whether the pipeline still holds the last lent frames.
  bool still_lent() const { return !lent_.expired(); }

 private:
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<PixelRows> frames_;
  std::weak_ptr<const void> lent_;
};

TEST(CaptureScreens, LentFramesGiveTheShotsOfTheSamePicturesInImages) {
  // Wider than the main image (resized from the frame as it lies, blurred from it), narrower
  // (converted first, then encoded whole), a thumbnail wider than its picture, one pixel.
  const std::vector<TestMonitor> monitors = {
      {1700, 850}, {640, 400, TestPattern::Noise}, {2000, 30, TestPattern::Noise}, {1, 1}};
  for (const bool blur : {false, true}) {
    for (std::size_t first = 0; first < monitors.size(); ++first) {
      // Each monitor in turn is monitor 0, which the thumbnail comes from.
      std::vector<TestMonitor> ordered = monitors;
      std::rotate(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(first), ordered.end());
      TestPatternGrabber images(ordered);
      LendingGrabber lending(ordered);
      const auto expected = capture_screens(images, blur);
      CaptureBuffers buffers;
      const auto lent = capture_screens(lending, blur, buffers);
      ASSERT_TRUE(expected.has_value());
      ASSERT_TRUE(lent.has_value());
      const std::string name = std::string(blur ? "blurred" : "sharp") + ", monitor 0 is " +
                               std::to_string(ordered[0].width) + "x" + std::to_string(ordered[0].height);
      ASSERT_EQ(lent->shots.size(), expected->shots.size()) << name;
      for (std::size_t i = 0; i < lent->shots.size(); ++i) {
        EXPECT_EQ(lent->shots[i].webp, expected->shots[i].webp) << name << ", shot " << i;
        EXPECT_EQ(lent->shots[i].phash, expected->shots[i].phash) << name << ", shot " << i;
        EXPECT_EQ(lent->shots[i].width, expected->shots[i].width) << name << ", shot " << i;
      }
      EXPECT_EQ(lent->thumbnail_data_url, expected->thumbnail_data_url) << name;
      EXPECT_FALSE(lending.still_lent()) << name << ": the frames are given back when the capture ends";
      EXPECT_TRUE(buffers.screens.frames.empty()) << name;
    }
  }
}

TEST(CheckCapture, LentFramesAreCheckedAndGivenBack) {
  LendingGrabber lending({{64, 48, TestPattern::Black}, {32, 32}});
  const auto counted = check_capture(lending);
  ASSERT_TRUE(counted.has_value()) << counted.error().message;
  EXPECT_EQ(*counted, 2u);
  EXPECT_FALSE(lending.still_lent());
  // Black pixels whose unused byte is not 0 are still a blank screen.
  LendingGrabber blank({{64, 48, TestPattern::Black}});
  const auto checked = check_capture(blank);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, blocked_message(kAllPixelsBlack));
  EXPECT_FALSE(blank.still_lent());
}

}  // namespace
}  // namespace vantore
