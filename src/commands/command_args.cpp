#include "commands/command_args.h"

#include <fmt/format.h>

namespace vantore::commands {

void CommandArgs::fail(const char* key, const std::string& why) const {
  throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

const nlohmann::json* CommandArgs::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::text(const char* key) const {
  const auto* value = find(key);
  if (!value) fail(key, fmt::format("command {} missing required key {}", command_, key));
  if (!value->is_string()) fail(key, fmt::format("invalid type: {}, expected a string", value->type_name()));
  return value->get<std::string>();
}

bool CommandArgs::boolean(const char* key) const {
  const auto* value = find(key);
  if (!value) fail(key, fmt::format("command {} missing required key {}", command_, key));
  if (!value->is_boolean()) fail(key, fmt::format("invalid type: {}, expected a boolean", value->type_name()));
  return value->get<bool>();
}

std::optional<std::string> CommandArgs::optional_text(const char* key) const {
  const auto* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(key, fmt::format("invalid type: {}, expected a string or null", value->type_name()));
  return value->get<std::string>();
}

}  // namespace vantore::commands
