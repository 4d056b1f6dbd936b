#include "support/command_error.h"

namespace vantore {

nlohmann::ordered_json to_json(const CommandError& error) {
  nlohmann::ordered_json out;
  out["code"] = error.code;
  out["message"] = error.message;
  if (error.settings_url) out["settingsUrl"] = *error.settings_url;
  return out;
}

CommandError internal_error(std::string message) { return {"INTERNAL", std::move(message), std::nullopt}; }

}  // namespace vantore
