#pragma once
// Reading back what the encoder wrote, through libwebp's own decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/rgba_image.h"

namespace vantore::test {

// The picture's size from its header; nothing when the bytes are not WebP.
struct WebpInfo {
  int width = 0;
  int height = 0;
  bool lossy = false;
};
std::optional<WebpInfo> webp_info(std::span<const std::uint8_t> webp);

// The decoded pixels; nothing when the bytes do not decode.
std::optional<RgbaImage> decode_webp(std::span<const std::uint8_t> webp);

// Standard Base64 with padding back to bytes; nothing on a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vantore::test
