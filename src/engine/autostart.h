#pragma once
// Start at sign-in: the employee's switch, and enabling it once at the first sign-in.

#include <nlohmann/json.hpp>

#include "support/command_error.h"

namespace vantore {

class Engine;

inline constexpr const char* kAutostartInitialisedKey = "autostart_initialised";

// The `set_autostart` command; "AUTOSTART_FAILED" with the platform's text when the switch fails.
Result<nlohmann::ordered_json> set_autostart(Engine& engine, bool enabled);

// Enables start at sign-in unless it was set up before on this installation (by this or by the
// employee's own choice); a failure is only logged.
void enable_autostart_once(Engine& engine);

}  // namespace vantore
