#pragma once
// The projects the employee may track (with a copy for offline use), task creation and the
// last selection a timer started with.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/command_error.h"

namespace vantore {

class Engine;

inline constexpr const char* kProjectsCacheKey = "projects_cache";
inline constexpr const char* kLastSelectionKey = "last_selection";

// The array of projects with their tasks; offline, the last list fetched.
Result<nlohmann::ordered_json> list_projects(Engine& engine);
// The new task.
Result<nlohmann::ordered_json> create_task(Engine& engine, const std::string& project_id, const std::string& name);
// The stored selection as it was written, or null; never fails.
nlohmann::ordered_json last_selection(Engine& engine);

// `text` as one URL path segment: every byte outside letters, digits, '-', '_' and '~' is
// percent-encoded (dots too, so "." and ".." cannot climb the path).
std::string encode_path_segment(std::string_view text);

}  // namespace vantore
