#pragma once
// Rows of four-byte pixels where they already lie in memory: an RgbaImage's, or the buffer a
// display server copied a screen into, which holds blue, green, red and an unused byte on
// Windows and nearly every X server. Reading such a buffer in place spares the copy of every
// frame into an image of its own.

#include <cstddef>
#include <cstdint>

#include "capture/rgba_image.h"

namespace vantore {

// Which byte of a pixel holds which colour: red, green, blue, alpha (255), or blue, green,
// red and a byte that means nothing. Red, green and blue are the first three bytes in both.
enum class ChannelOrder { kRgba, kBgrx };

struct PixelRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from the start of one row to the next, at least width × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelOrder order = ChannelOrder::kRgba;
  std::size_t bytes = 0;  // what `data` holds

  // Row y.
  const std::uint8_t* row(std::uint32_t y) const { return data + static_cast<std::size_t>(y) * stride; }
  // Whether `bytes` covers every row of the size.
  bool complete() const {
    if (width == 0 || height == 0) return true;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * RgbaImage::kBytesPerPixel;
    return stride >= row_bytes && bytes >= static_cast<std::size_t>(height - 1) * stride + row_bytes;
  }
};

inline PixelRows pixel_rows_of(const RgbaImage& image) {
  return {image.pixels.data(), static_cast<std::size_t>(image.width) * RgbaImage::kBytesPerPixel,
          image.width,         image.height,
          ChannelOrder::kRgba, image.pixels.size()};
}

}  // namespace vantore
