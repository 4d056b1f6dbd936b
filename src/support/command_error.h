#pragma once
// The one error shape that travels from where a failure arises to the page.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantore {

struct CommandError {
  std::string code;
  std::string message;
  std::optional<std::string> settings_url;

  bool operator==(const CommandError&) const = default;
};

// Keys `code`, `message` and, only when present, `settingsUrl`, in that order.
nlohmann::ordered_json to_json(const CommandError& error);

// "INTERNAL" with the failure's text: a worker that could not deliver its result.
CommandError internal_error(std::string message);

template <class T>
using Result = std::expected<T, CommandError>;
using Status = std::expected<void, CommandError>;

}  // namespace vantore
