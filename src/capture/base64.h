#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding), used for the
// thumbnail's data URL.

#include <cstdint>
#include <span>
#include <string>

namespace vantore {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vantore
