#pragma once
// One picture in memory: 8-bit red, green, blue and alpha per pixel, rows top to bottom,
// no padding between rows.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/page_advice.h"

namespace vantore {

struct RgbaImage {
  static constexpr std::size_t kBytesPerPixel = 4;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes

  // The number of bytes `pixels` must hold for these dimensions.
  static constexpr std::size_t byte_size(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::size_t>(width) * height * kBytesPerPixel;
  }
  // Whether `pixels` holds exactly width × height pixels; every reader relies on it.
  bool well_formed() const { return pixels.size() == byte_size(width, height); }

  // Gives the image a new size for pixels that are written next, keeping its buffer when that
  // is large enough: an image that is filled again at the same size costs no allocation and no
  // freshly faulted pages. A new buffer asks for large pages before its first page is touched.
  void reshape(std::uint32_t new_width, std::uint32_t new_height) {
    width = new_width;
    height = new_height;
    const std::size_t bytes = byte_size(new_width, new_height);
    if (bytes > pixels.capacity()) {
      std::vector<std::uint8_t> fresh;
      fresh.reserve(bytes);
      prefer_large_pages(fresh.data(), bytes);
      pixels = std::move(fresh);
    }
    pixels.resize(bytes);
  }

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace vantore
