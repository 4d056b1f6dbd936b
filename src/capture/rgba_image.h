#pragma once
// One picture in memory: 8-bit red, green, blue and alpha per pixel, rows top to bottom,
// no padding between rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/large_page_allocator.h"

namespace vantore {

// The pixels of an image. A full-screen frame or a fitted screenshot is megabytes that a capture
// makes afresh (its buffers go once it is done), so it is laid out in large pages.
using PixelBuffer = std::vector<std::uint8_t, LargePageAllocator<std::uint8_t>>;

struct RgbaImage {
  static constexpr std::size_t kBytesPerPixel = 4;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;  // width × height × 4 bytes

  // The number of bytes `pixels` must hold for these dimensions.
  static constexpr std::size_t byte_size(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::size_t>(width) * height * kBytesPerPixel;
  }
  // Whether `pixels` holds exactly width × height pixels; every reader relies on it.
  bool well_formed() const { return pixels.size() == byte_size(width, height); }

  // Gives the image a new size for pixels that are written next, keeping its buffer when that
  // is large enough: an image that is filled again at the same size costs no allocation and no
  // freshly faulted pages.
  void reshape(std::uint32_t new_width, std::uint32_t new_height) {
    width = new_width;
    height = new_height;
    const std::size_t bytes = byte_size(new_width, new_height);
    if (bytes > pixels.capacity()) PixelBuffer().swap(pixels);
    pixels.resize(bytes);
  }

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace vantore
