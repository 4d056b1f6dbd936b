#include "shell/toggle_action.h"

#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/projects.h"
#include "engine/timer.h"

namespace vantore::shell {

namespace {

template <class T>
Status status_of(const Result<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

}  // namespace

Status toggle_timer(Engine& engine) {
  const auto snapshot = engine.snapshot();
  if (snapshot.value("tracking", false)) return status_of(stop_timer(engine));
  if (snapshot.contains("onBreak") && !snapshot["onBreak"].is_null()) return status_of(resume_break(engine));

  const auto selection = last_selection(engine);
  const bool has_project =
      selection.is_object() && selection.contains("projectId") && selection["projectId"].is_string();
  if (!has_project || !snapshot.value("signedIn", false))
    return std::unexpected(CommandError{kNoSelectionCode, kNoSelectionMessage, std::nullopt});

  std::optional<std::string> task;
  if (selection.contains("taskId") && selection["taskId"].is_string()) task = selection["taskId"].get<std::string>();
  return status_of(start_timer(engine, selection["projectId"].get<std::string>(), task));
}

}  // namespace vantore::shell
