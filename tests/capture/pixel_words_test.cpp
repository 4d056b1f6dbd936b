#include "capture/pixel_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixel words as little-endian bytes, one byte of padding in front so that the words are not
// aligned; 37 pixels, so that a vector loop has a remainder.
TEST(PixelWords, BecomeOpaqueRgbaInEveryChannelLayout) {
  struct Case {
    const char* name;
    PixelWordLayout layout;
    int red_byte, green_byte, blue_byte;  // where each channel lies in a word's bytes
  };
  const Case cases[] = {
      {"blue, green, red, unused (Windows, most X servers)", PixelWordLayout{}, 2, 1, 0},
      {"red, green, blue, unused", PixelWordLayout{0, 8, 16}, 0, 1, 2},
      {"unused, red, green, blue", PixelWordLayout{8, 16, 24}, 1, 2, 3},
  };
  constexpr std::size_t kCount = 37;
  for (const Case& c : cases) {
    Bytes words(1 + 4 * kCount), expected;
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto r = static_cast<std::uint8_t>(i * 7), g = static_cast<std::uint8_t>(200 - i),
                 b = static_cast<std::uint8_t>(i * 31 + 5);
      std::uint8_t* word = words.data() + 1 + 4 * i;
      word[0] = word[1] = word[2] = word[3] = 0xA5;  // the unused byte must not leak into alpha
      word[c.red_byte] = r;
      word[c.green_byte] = g;
      word[c.blue_byte] = b;
      expected.insert(expected.end(), {r, g, b, 255});
    }
    Bytes rgba(4 * kCount);
    rgba_from_pixel_words(words.data() + 1, kCount, c.layout, rgba.data());
    EXPECT_EQ(rgba, expected) << c.name;
    // Blue, green, red and unused (the order the pipeline reads in place) also turn into
    // RGBA where they lie, as resized pictures in that order do.
    if (c.blue_byte == 0 && c.red_byte == 2) {
      opaque_rgba_from_bgrx(words.data() + 1, kCount);
      EXPECT_EQ(Bytes(words.begin() + 1, words.end()), expected) << c.name << ", in place";
    }
  }
}

// Rows with padding after each (the stride of a screen's buffer), read top down or bottom up.
TEST(PixelRows, BecomeAPictureRowsTopToBottom) {
  constexpr std::uint32_t kWidth = 5, kHeight = 3;
  constexpr std::size_t kStride = 4 * kWidth + 12;
  // Pixel (x, y) of the frame as it lies in memory: red x, green y, blue 7.
  Bytes frame(kStride * kHeight, 0xEE);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* word = frame.data() + y * kStride + 4 * x;
      word[0] = 7;
      word[1] = static_cast<std::uint8_t>(y);
      word[2] = static_cast<std::uint8_t>(x);
      word[3] = 0;
    }
  for (const bool bottom_up : {false, true}) {
    RgbaImage picture;
    picture.pixels.assign(3, 1);  // a buffer of another size is reshaped
    rgba_from_pixel_rows(frame.data(), kWidth, kHeight, kStride, PixelWordLayout{}, bottom_up, picture);
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    ASSERT_TRUE(picture.well_formed());
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint8_t* p = picture.pixels.data() + 4 * (y * kWidth + x);
        const auto frame_row = static_cast<std::uint8_t>(bottom_up ? kHeight - 1 - y : y);
        EXPECT_EQ(Bytes(p, p + 4), (Bytes{static_cast<std::uint8_t>(x), frame_row, 7, 255}))
            << "bottom_up " << bottom_up << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace vantore
