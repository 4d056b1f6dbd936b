#pragma once
// Pixels as screens hand them over: one 32-bit word per pixel in the machine's byte order, with
// 8-bit red, green and blue at fixed bit positions (blue, green, red, unused in memory on
// Windows and nearly every X server). A frame is converted into RGBA in one flat loop that the
// compiler turns into vector code.

#include <cstddef>
#include <cstdint>

#include "capture/rgba_image.h"

namespace vantore {

// How far each channel lies from the low end of a pixel word.
struct PixelWordLayout {
  int red_shift = 16;
  int green_shift = 8;
  int blue_shift = 0;
};

// `count` pixel words from `words` (4 × count bytes, any alignment) as opaque RGBA into `rgba`
// (4 × count bytes, not overlapping `words`).
void rgba_from_pixel_words(const std::uint8_t* words, std::size_t count, PixelWordLayout layout, std::uint8_t* rgba);

// A frame of `height` rows of `width` pixel words each, the rows `stride` bytes apart, as an
// opaque RGBA picture (rows top to bottom) in `out`, which takes the frame's size.
// `bottom_up`: the frame's first row is the picture's last (a y-inverted copy).
void rgba_from_pixel_rows(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          PixelWordLayout layout, bool bottom_up, RgbaImage& out);

}  // namespace vantore
