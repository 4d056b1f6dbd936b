#include "capture/pixel_words.h"

#include <bit>
#include <cstring>

#include "capture/pixel_loops.h"

namespace vantore {

namespace {

// One pixel word as an opaque RGBA pixel, put together as one word to be stored whole: four
// byte stores per pixel would not become vector code.
[[gnu::always_inline]] inline std::uint32_t rgba_word(std::uint32_t word, PixelWordLayout layout) {
  // Where each byte of the RGBA pixel lies in the word.
  constexpr bool kLittle = std::endian::native == std::endian::little;
  constexpr unsigned kRedAt = kLittle ? 0 : 24, kGreenAt = kLittle ? 8 : 16, kBlueAt = kLittle ? 16 : 8,
                     kAlphaAt = kLittle ? 24 : 0;
  const auto red = static_cast<unsigned>(layout.red_shift), green = static_cast<unsigned>(layout.green_shift),
             blue = static_cast<unsigned>(layout.blue_shift);
  return ((word >> red) & 0xFFu) << kRedAt | ((word >> green) & 0xFFu) << kGreenAt |
         ((word >> blue) & 0xFFu) << kBlueAt | 0xFFu << kAlphaAt;
}

}  // namespace

VANTORE_PIXEL_LOOP void rgba_from_pixel_words(const std::uint8_t* words, std::size_t count, PixelWordLayout layout,
                                              std::uint8_t* rgba) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, words + 4 * i, sizeof word);
    const std::uint32_t pixel = rgba_word(word, layout);
    std::memcpy(rgba + 4 * i, &pixel, sizeof pixel);
  }
}

VANTORE_PIXEL_LOOP void opaque_rgba_from_bgrx(std::uint8_t* pixels, std::size_t count) {
  constexpr PixelWordLayout kBgrx = layout_in_memory(ChannelOrder::kBgrx);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, pixels + 4 * i, sizeof word);
    word = rgba_word(word, kBgrx);
    std::memcpy(pixels + 4 * i, &word, sizeof word);
  }
}

void rgba_from_pixel_rows(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          PixelWordLayout layout, bool bottom_up, RgbaImage& out) {
  out.reshape(width, height);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * RgbaImage::kBytesPerPixel;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t source_row = bottom_up ? height - 1 - y : y;
    rgba_from_pixel_words(rows + static_cast<std::size_t>(source_row) * stride, width, layout,
                          out.pixels.data() + y * row_bytes);
  }
}

}  // namespace vantore
