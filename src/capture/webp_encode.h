#pragma once
// Lossy WebP encoding of screenshots and the thumbnail's data URL.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_types.h"
#include "capture/rgba_image.h"

namespace vantore {

// Lossy quality of the uploaded image and of the thumbnail shown in the window; every
// other encoder setting is libwebp's default.
inline constexpr float kMainWebpQuality = 75.0f;
inline constexpr float kThumbnailWebpQuality = 60.0f;

// Encodes a well-formed image; on failure the message is "webp encoding failed: " and the
// encoder's error name.
std::expected<std::vector<std::uint8_t>, EncodingFailure> encode_webp(const RgbaImage& image, float quality);

// "data:image/webp;base64," followed by the bytes in standard Base64.
std::string webp_data_url(std::span<const std::uint8_t> webp);

}  // namespace vantore
