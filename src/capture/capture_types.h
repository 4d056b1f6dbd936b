#pragma once
// What a screen capture produces: one encoded image per monitor and a thumbnail.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/command_error.h"

namespace vantore {

struct MonitorShot {
  std::uint32_t monitor_index = 0;
  std::uint32_t width = 0;  // of the encoded image
  std::uint32_t height = 0;
  std::vector<std::uint8_t> webp;
  std::uint64_t phash = 0;
  bool blurred = false;
};

struct CaptureResult {
  std::vector<MonitorShot> shots;
  std::optional<std::string> thumbnail_data_url;
};

// The screen cannot be captured: code "SCREEN_CAPTURE_BLOCKED" with a settings link.
using CaptureError = CommandError;
// The encoder failed: "webp encoding failed: …", no code.
struct EncodingFailure {
  std::string message;
};
using CaptureFailure = std::variant<CaptureError, EncodingFailure>;

}  // namespace vantore
