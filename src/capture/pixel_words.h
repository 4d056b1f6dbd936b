#pragma once
// Pixels as screens hand them over: one 32-bit word per pixel in the machine's byte order, with
// 8-bit red, green and blue at fixed bit positions (blue, green, red, unused in memory on
// Windows and nearly every X server). A frame is converted into RGBA in one flat loop that the
// compiler turns into vector code.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "capture/pixel_rows.h"
#include "capture/rgba_image.h"

namespace vantore {

// How far each channel lies from the low end of a pixel word.
struct PixelWordLayout {
  int red_shift = 16;
  int green_shift = 8;
  int blue_shift = 0;
  bool operator==(const PixelWordLayout&) const = default;
};

// The layout of words whose bytes in memory are red, green, blue (kRgba) or blue, green, red
// (kBgrx), and then one more.
constexpr PixelWordLayout layout_in_memory(ChannelOrder order) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  const bool red_first = order == ChannelOrder::kRgba;
  const int red_byte = red_first ? 0 : 2, blue_byte = red_first ? 2 : 0;
  const auto shift = [](int byte) { return kLittle ? 8 * byte : 24 - 8 * byte; };
  return {shift(red_byte), shift(1), shift(blue_byte)};
}

// `count` pixel words from `words` (4 × count bytes, any alignment) as opaque RGBA into `rgba`
// (4 × count bytes, not overlapping `words`).
void rgba_from_pixel_words(const std::uint8_t* words, std::size_t count, PixelWordLayout layout, std::uint8_t* rgba);

// `count` pixels of blue, green, red and an unused byte in memory (`pixels`, 4 × count bytes)
// as opaque RGBA, in place.
void opaque_rgba_from_bgrx(std::uint8_t* pixels, std::size_t count);

// A frame of `height` rows of `width` pixel words each, the rows `stride` bytes apart, as an
// opaque RGBA picture (rows top to bottom) in `out`, which takes the frame's size.
// `bottom_up`: the frame's first row is the picture's last (a y-inverted copy).
void rgba_from_pixel_rows(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          PixelWordLayout layout, bool bottom_up, RgbaImage& out);

// A frame in either channel order as an opaque RGBA picture in `out`.
inline void rgba_from_rows(const PixelRows& frame, RgbaImage& out) {
  rgba_from_pixel_rows(frame.data, frame.width, frame.height, frame.stride, layout_in_memory(frame.order), false, out);
}

}  // namespace vantore
