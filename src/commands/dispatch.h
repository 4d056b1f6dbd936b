#pragma once
// The commands the page calls: one engine operation each, answered as the JSON result or
// the error exactly as the page receives it (a CommandError object, or the shell's text for
// bad arguments).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore {
class Engine;
}

namespace vantore::commands {

struct CommandReply {
  bool ok = false;
  nlohmann::ordered_json value;  // the result when ok, else the error
};

CommandReply dispatch(Engine& engine, std::string_view name, const nlohmann::json& args);

// Every command name, in the order the page's surface lists them.
const std::vector<std::string>& command_names();

}  // namespace vantore::commands
