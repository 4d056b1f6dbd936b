#pragma once
// Small screenshot files for upload tests: a real WebP image (so the upload's image check
// passes) whose bytes end with a tag of the test's choosing, to tell the files apart in storage.

#include <string>

#include "capture/webp_encode.h"

namespace vantore::testing {

// A 2×2 lossy WebP image followed by `tag`. Readers stop at the end of the RIFF container,
// so the tag changes nothing about the image itself.
inline std::string webp_sample(const std::string& tag = {}) {
  RgbaImage image{2, 2, PixelBuffer(RgbaImage::byte_size(2, 2), 0x80)};
  auto encoded = encode_webp(image, kMainWebpQuality);
  std::string bytes(encoded->begin(), encoded->end());
  return bytes + tag;
}

}  // namespace vantore::testing
