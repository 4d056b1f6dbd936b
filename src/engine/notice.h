#pragma once
// Why the engine stopped the timer on its own; shown until dismissed or the next start.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantore {

struct Notice {
  std::string code;
  std::string message;
  std::int64_t at = 0;  // Unix seconds
  std::optional<std::string> settings_url;
  bool operator==(const Notice&) const = default;
};

// `code`, `message`, `at` (RFC 3339) and `settingsUrl` only when present.
nlohmann::ordered_json to_json(const Notice& notice);

}  // namespace vantore
