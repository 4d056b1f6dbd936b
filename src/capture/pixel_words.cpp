#include "capture/pixel_words.h"

#include <cstring>

#include "capture/pixel_loops.h"

namespace vantore {

VANTORE_PIXEL_LOOP void rgba_from_pixel_words(const std::uint8_t* words, std::size_t count, PixelWordLayout layout,
                                              std::uint8_t* rgba) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, words + 4 * i, sizeof word);
    rgba[4 * i] = static_cast<std::uint8_t>(word >> layout.red_shift);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(word >> layout.green_shift);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(word >> layout.blue_shift);
    rgba[4 * i + 3] = 255;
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
