#include "shell/bridge.h"

#include <nlohmann/json.hpp>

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

commands::CommandReply open_url_reply(const nlohmann::json& args, const UrlOpener& open_url) {
  if (!args.contains("url") || !args["url"].is_string()) return {false, "invalid args `url`: expected a string"};
  if (!open_url) return {false, "opening links is not available"};
  const auto error = open_url(args["url"].get<std::string>());
  if (!error.empty()) return {false, error};
  return {true, nullptr};
}

}  // namespace

std::expected<lines::Request, std::string> read_page_message(std::string_view message_json) {
  // The page is not trusted to stay shallow: a deeply nested message is refused while it is
  // read, before anything copies or prints it.
  const auto parsed = parse_bounded_json(message_json);
  if (!parsed) return std::unexpected(reply(false, "malformed command message: " + parsed.error()));
  const nlohmann::json& message = *parsed;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return std::unexpected(reply(false, "malformed command message"));
  nlohmann::json args;
  if (message.contains("args")) args = message["args"];
  return lines::Request{nullptr, message["cmd"].get<std::string>(), std::move(args)};
}

std::string handle_bridge_message(Engine& engine, std::string_view message_json, const UrlOpener& open_url) {
  const auto request = read_page_message(message_json);
  if (!request) return request.error();
  auto answer = run_page_command(engine, request->cmd, request->args, open_url);
  return reply(answer.ok, std::move(answer.value));
}

commands::CommandReply run_page_command(Engine& engine, const std::string& name, const nlohmann::json& args,
                                        const UrlOpener& open_url) {
  if (!args.is_null() && !args.is_object()) return {false, "command arguments must be an object"};
  const nlohmann::json& given = args.is_null() ? nlohmann::json::object() : args;
  if (name == kOpenUrlCommand) return open_url_reply(given, open_url);
  return commands::dispatch(engine, name, given);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The payload is JSON written by the engine, which is also a valid script expression; the
  // name is quoted as a JSON string so that no text of it can end the call.
  return "window.__vantoreDispatch && window.__vantoreDispatch(" + Json(std::string(event)).dump() + ", " +
         std::string(payload_json) + ");";
}

std::string checked_drafts(std::string_view answer_json) {
  const auto value = parse_bounded_json(answer_json);
  if (!value || !value->is_object()) return "null";
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string restore_drafts_script(std::string_view drafts_json) {
  return "window.__vantoreRestoredDrafts = " + std::string(drafts_json) + ";";
}

}  // namespace vantore::shell
