#include "capture/webp_encode.h"

#include <webp/encode.h>

#include <string_view>

#include "capture/base64.h"

namespace vantore {

namespace {

constexpr std::string_view kFailurePrefix = "webp encoding failed: ";

std::string_view error_name(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "unknown encoder error";
}

EncodingFailure failure(std::string_view reason) {
  return EncodingFailure{std::string(kFailurePrefix) + std::string(reason)};
}

// The encoder writes straight into the result vector instead of a buffer of its own.
int append_to_vector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (...) {
    return 0;  // no exception may cross the encoder; it reports VP8_ENC_ERROR_BAD_WRITE
  }
  return 1;
}

// Frees the picture's buffers however the encoding ends.
struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, EncodingFailure> encode_webp(const RgbaImage& image, float quality) {
  if (!image.well_formed()) return std::unexpected(failure("pixel buffer does not match the image size"));
  if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(failure(error_name(VP8_ENC_ERROR_BAD_DIMENSION)));
  }

  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(failure("libwebp version mismatch"));
  config.lossless = 0;
  config.quality = quality;
  if (!WebPValidateConfig(&config)) return std::unexpected(failure(error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::unexpected(failure("libwebp version mismatch"));
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  PictureGuard guard{&picture};
  if (!WebPPictureImportRGBA(&picture, image.pixels.data(),
                             static_cast<int>(image.width * RgbaImage::kBytesPerPixel))) {
    return std::unexpected(failure(picture.error_code != VP8_ENC_OK ? error_name(picture.error_code)
                                                                    : error_name(VP8_ENC_ERROR_OUT_OF_MEMORY)));
  }

  std::vector<std::uint8_t> out;
  picture.writer = append_to_vector;
  picture.custom_ptr = &out;
  if (!WebPEncode(&config, &picture)) return std::unexpected(failure(error_name(picture.error_code)));
  return out;
}

std::string webp_data_url(std::span<const std::uint8_t> webp) {
  return "data:image/webp;base64," + base64_encode(webp);
}

}  // namespace vantore
