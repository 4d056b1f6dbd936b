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
  }
}

}  // namespace
}  // namespace vantore
