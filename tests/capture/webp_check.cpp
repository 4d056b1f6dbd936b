#include "webp_check.h"

#include <webp/decode.h>

#include <cstring>

namespace vantore::test {

std::optional<WebpInfo> webp_info(std::span<const std::uint8_t> webp) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(webp.data(), webp.size(), &width, &height)) return std::nullopt;
  return WebpInfo{width, height, features.format == 1};
}

std::optional<RgbaImage> decode_webp(std::span<const std::uint8_t> webp) {
  int width = 0;
  int height = 0;
  std::uint8_t* decoded = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
  if (decoded == nullptr) return std::nullopt;
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  PixelBuffer(decoded, decoded + RgbaImage::byte_size(width, height))};
  WebPFree(decoded);
  return image;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return std::nullopt;  // padding only at the very end
      continue;
    }
    const std::size_t value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace vantore::test
