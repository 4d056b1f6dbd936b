#pragma once
// "Update now": asks the update task for a check and an install at once.

#include <nlohmann/json.hpp>

#include "support/command_error.h"

namespace vantore {

class Engine;

// The `install_update` command: sets the update-requested flag, wakes the update task and
// returns the snapshot. It never fails.
Result<nlohmann::ordered_json> install_update(Engine& engine);

}  // namespace vantore
