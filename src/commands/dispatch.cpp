#include "commands/dispatch.h"

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "commands/command_args.h"
#include "engine/autostart.h"
#include "engine/device_link.h"
#include "engine/engine.h"
#include "engine/idle.h"
#include "engine/limits.h"
#include "engine/notes.h"
#include "engine/policy.h"
#include "engine/projects.h"
#include "engine/sign_in.h"
#include "engine/timer.h"
#include "engine/update_request.h"
#include "support/command_error.h"
#include "support/log.h"
#include "sync/retry_policy.h"
#include "sync/upload_worker.h"

namespace vantore::commands {

namespace {

using Json = nlohmann::ordered_json;
using Handler = std::function<Result<Json>(Engine&, const CommandArgs&)>;

struct Command {
  const char* name;
  Handler handler;
};

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"get_state", [](Engine& e, const CommandArgs&) -> Result<Json> { return e.snapshot(); }},
      {"login", [](Engine& e,
                   const CommandArgs& a) { return login(e, a.text("apiBase"), a.text("email"), a.text("password")); }},
      {"logout", [](Engine& e, const CommandArgs&) { return logout(e); }},
      {"list_projects", [](Engine& e, const CommandArgs&) { return list_projects(e); }},
      {"last_selection", [](Engine& e, const CommandArgs&) -> Result<Json> { return last_selection(e); }},
      {"check_screen_permission",
       [](Engine& e, const CommandArgs&) -> Result<Json> {
         auto monitors = check_screen_permission(e);
         if (!monitors) return std::unexpected(monitors.error());
         return Json(*monitors);
       }},
      {"start_timer",
       [](Engine& e, const CommandArgs& a) { return start_timer(e, a.text("projectId"), a.optional_text("taskId")); }},
      {"switch_task",
       [](Engine& e, const CommandArgs& a) { return switch_task(e, a.text("projectId"), a.optional_text("taskId")); }},
      {"stop_timer", [](Engine& e, const CommandArgs&) { return stop_timer(e); }},
      {"refresh_policy", [](Engine& e, const CommandArgs&) { return refresh_policy(e); }},
      {"acknowledge_policy",
       [](Engine& e, const CommandArgs& a) { return acknowledge_policy(e, a.optional_text("policyVersion")); }},
      {"dismiss_notice", [](Engine& e, const CommandArgs&) { return dismiss_notice(e); }},
      {"resolve_failed", [](Engine& e, const CommandArgs& a) { return sync::resolve_failed(e, a.boolean("retry")); }},
      {"resolve_idle", [](Engine& e, const CommandArgs& a) { return resolve_idle(e, a.boolean("keep")); }},
      {"start_device_link", [](Engine& e, const CommandArgs& a) { return start_device_link(e, a.text("apiBase")); }},
      {"cancel_device_link", [](Engine& e, const CommandArgs&) { return cancel_device_link(e); }},
      {"take_break", [](Engine& e, const CommandArgs&) { return take_break(e); }},
      {"resume_break", [](Engine& e, const CommandArgs&) { return resume_break(e); }},
      {"set_note", [](Engine& e, const CommandArgs& a) { return set_note(e, a.text("body")); }},
      {"create_task",
       [](Engine& e, const CommandArgs& a) { return create_task(e, a.text("projectId"), a.text("name")); }},
      {"set_autostart", [](Engine& e, const CommandArgs& a) { return set_autostart(e, a.boolean("enabled")); }},
      {"install_update", [](Engine& e, const CommandArgs&) { return install_update(e); }},
      {"sync_now", [](Engine& e, const CommandArgs&) { return sync::sync_now(e); }},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& command : command_table()) out.emplace_back(command.name);
    return out;
  }();
  return names;
}

CommandReply dispatch(Engine& engine, std::string_view name, const nlohmann::json& args) {
  for (const auto& command : command_table()) {
    if (name != command.name) continue;
    try {
      Result<Json> result = command.handler(engine, CommandArgs(command.name, args));
      if (result) return {true, std::move(*result)};
      return {false, to_json(result.error())};
    } catch (const ArgumentError& error) {
      return {false, Json(error.what())};
    } catch (const std::exception& error) {
      // A fault inside a handler must not cross the bridge; the page shows it as an error.
      log::get(log::kCommands).error("command {} failed: {}", name, error.what());
      return {false, to_json(internal_error(error.what()))};
    }
  }
  return {false, Json(fmt::format("command {} not found", name))};
}

}  // namespace vantore::commands
