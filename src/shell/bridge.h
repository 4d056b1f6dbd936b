#pragma once
// The page's side of the window, independent of the web view: one command message in, one
// reply out, the script that hands an event to the page's listeners, and the scripts that carry
// what the employee typed from a released page to the next one.
//
// A message is `{"cmd": name, "args": {...}}`; the reply is `{"ok": true, "result": ...}` or
// `{"ok": false, "error": ...}` where the error is a CommandError object or, for a message
// or arguments the shell cannot use, a text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "shell/json_lines.h"

namespace vantore {
class Engine;
}

namespace vantore::shell {

// Opens an address in the user's browser; answers an error text when it refuses or fails.
using UrlOpener = std::function<std::string(const std::string& url)>;

// The shell's own command next to the engine's: the page opens links through it.
inline constexpr std::string_view kOpenUrlCommand = "open_url";

// Runs one command of the page, the engine's or the shell's own (blocking: call it off the
// GUI thread). Arguments may be null (none) or an object.
commands::CommandReply run_page_command(Engine& engine, const std::string& name, const nlohmann::json& args,
                                        const UrlOpener& open_url);

// Reads a message of the page into a command request (without an id); when it cannot be
// used, the reply that says why.
std::expected<lines::Request, std::string> read_page_message(std::string_view message_json);

// Runs one message from the page to completion (blocking: call it off the GUI thread).
std::string handle_bridge_message(Engine& engine, std::string_view message_json, const UrlOpener& open_url);

// The script that delivers `event` with its JSON payload to every listener of the page.
std::string event_script(std::string_view event, std::string_view payload_json);

// Asks the page for what the employee typed, so that the page of a rebuilt view can have it
// back. The answer is a JSON object, or null.
inline constexpr const char* kCollectDraftsScript = "window.__vantoreDrafts ? window.__vantoreDrafts() : null";

// The page's answer to kCollectDraftsScript as JSON to hand to the next page: an object, or
// "null" for anything else, so that no text of it can run as script.
std::string checked_drafts(std::string_view answer_json);

// The script, run before the page's own, that hands drafts (JSON from checked_drafts) to a
// new page.
std::string restore_drafts_script(std::string_view drafts_json);

}  // namespace vantore::shell
