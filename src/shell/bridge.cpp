#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "support/bounded_json.h"

namespace vantore::shell {

namespace {

using Json = nlohmann::ordered_json;

std::string reply(bool ok, Json value) {
  Json out;
  out["ok"] = ok;
  out[ok ? "result" : "error"] = std::move(value);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string open_url_reply(const nlohmann::json& args, const UrlOpener& open_url) {
  if (!args.contains("url") || !args["url"].is_string()) return reply(false, "invalid args `url`: expected a string");
  if (!open_url) return reply(false, "opening links is not available");
  const auto error = open_url(args["url"].get<std::string>());
  if (!error.empty()) return reply(false, error);
  return reply(true, nullptr);
}

}  // namespace

std::string handle_bridge_message(Engine& engine, std::string_view message_json, const UrlOpener& open_url) {
  // The page is not trusted to stay shallow: a deeply nested message is refused while it is
  // read, before anything copies or prints it.
  const auto parsed = parse_bounded_json(message_json);
  if (!parsed) return reply(false, "malformed command message: " + parsed.error());
  const nlohmann::json& message = *parsed;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return reply(false, "malformed command message");
  const auto name = message["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (message.contains("args") && !message["args"].is_null()) {
    if (!message["args"].is_object()) return reply(false, "command arguments must be an object");
    args = message["args"];
  }
  if (name == kOpenUrlCommand) return open_url_reply(args, open_url);
  auto answer = commands::dispatch(engine, name, args);
  return reply(answer.ok, std::move(answer.value));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The payload is JSON written by the engine, which is also a valid script expression; the
  // name is quoted as a JSON string so that no text of it can end the call.
  return "window.__vantoreDispatch && window.__vantoreDispatch(" + Json(std::string(event)).dump() + ", " +
         std::string(payload_json) + ");";
}

}  // namespace vantore::shell
