#include "capture/webp_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/test_pattern_grabber.h"
#include "webp_check.h"

namespace vantore {
namespace {

// Left half pure red, right half pure blue: a channel mix-up in the import shows at once.
RgbaImage red_and_blue(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (x < width / 2) {
        image.pixels.insert(image.pixels.end(), {255, 0, 0, 255});
      } else {
        image.pixels.insert(image.pixels.end(), {0, 0, 255, 255});
      }
    }
  }
  return image;
}

const std::uint8_t* pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST(WebpEncode, OutputIsLossyWebpOfTheSameSizeAndColours) {
  const RgbaImage image = red_and_blue(96, 64);
  const auto webp = encode_webp(image, kMainWebpQuality);
  ASSERT_TRUE(webp.has_value()) << webp.error().message;
  const auto info = test::webp_info(*webp);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 96);
  EXPECT_EQ(info->height, 64);
  EXPECT_TRUE(info->lossy);

  const auto decoded = test::decode_webp(*webp);
  ASSERT_TRUE(decoded.has_value());
  const std::uint8_t* red = pixel_at(*decoded, 20, 32);
  const std::uint8_t* blue = pixel_at(*decoded, 76, 32);
  EXPECT_GT(red[0], 230);
  EXPECT_LT(red[2], 25);
  EXPECT_LT(blue[0], 25);
  EXPECT_GT(blue[2], 230);
}

TEST(WebpEncode, PatternSurvivesWithSmallError) {
  const RgbaImage image = TestPatternGrabber::pattern(200, 120, 1);
  const auto webp = encode_webp(image, kMainWebpQuality);
  ASSERT_TRUE(webp.has_value());
  const auto decoded = test::decode_webp(*webp);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->pixels.size(), image.pixels.size());
  long total = 0;
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    total += std::abs(int(image.pixels[i]) - int(decoded->pixels[i]));
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(image.pixels.size()), 6.0);
}

TEST(WebpEncode, LowerQualityGivesSmallerFile) {
  const RgbaImage image = TestPatternGrabber::pattern(320, 200, 3);
  const auto main = encode_webp(image, kMainWebpQuality);
  const auto thumbnail = encode_webp(image, kThumbnailWebpQuality);
  ASSERT_TRUE(main.has_value());
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_LT(thumbnail->size(), main->size());
}

TEST(WebpEncode, FailuresNameTheEncoderError) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::string expected;
  };
  const Case cases[] = {
      {"no pixels", RgbaImage{0, 0, {}}, "webp encoding failed: VP8_ENC_ERROR_BAD_DIMENSION"},
      {"taller than WebP allows", TestPatternGrabber::black(1, 16384),
       "webp encoding failed: VP8_ENC_ERROR_BAD_DIMENSION"},
      {"buffer too short", RgbaImage{4, 4, PixelBuffer(4 * 4 * 4 - 1)},
       "webp encoding failed: pixel buffer does not match the image size"},
  };
  for (const Case& c : cases) {
    const auto webp = encode_webp(c.image, kMainWebpQuality);
    ASSERT_FALSE(webp.has_value()) << c.name;
    EXPECT_EQ(webp.error().message, c.expected) << c.name;
  }
}

TEST(WebpEncode, DataUrlIsPrefixedBase64OfTheBytes) {
  const std::vector<std::uint8_t> bytes{'R', 'I', 'F', 'F', 0x00, 0xFF};
  EXPECT_EQ(webp_data_url(bytes), "data:image/webp;base64,UklGRgD/");
}

}  // namespace
}  // namespace vantore
