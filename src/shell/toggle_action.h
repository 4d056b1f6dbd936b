#pragma once
// The tray's start/stop item: stop when tracking, resume a break, otherwise start with the
// last selection.

#include "support/command_error.h"

namespace vantore {
class Engine;
}

namespace vantore::shell {

inline constexpr const char* kNoSelectionCode = "NO_SELECTION";
inline constexpr const char* kNoSelectionMessage = "Choose a project first.";

Status toggle_timer(Engine& engine);

}  // namespace vantore::shell
