#include "shell/json_lines.h"

#include <fmt/format.h>

#include "support/bounded_json.h"

namespace vantore::lines {

using Json = nlohmann::ordered_json;

std::string event_line(std::string_view name, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", Json(name).dump(), payload_json);
}

std::string answer_line(const nlohmann::json& id, bool ok, const Json& value) {
  Json line;
  line["id"] = id;
  line["ok"] = ok;
  line[ok ? "result" : "error"] = value;
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<Request, std::string> read_request(std::string_view line) {
  // Refused while it is read when nested too deep: nothing below copies or prints it then.
  auto parsed = parse_bounded_json(line);
  if (!parsed) return std::unexpected(answer_line(nullptr, false, Json("unreadable line: " + parsed.error())));
  const nlohmann::json& request = *parsed;
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    const nlohmann::json id = request.is_object() && request.contains("id") ? request["id"] : nlohmann::json();
    return std::unexpected(answer_line(id, false, Json("each line needs {\"id\": …, \"cmd\": NAME, \"args\": {…}}")));
  }
  return Request{request.value("id", nlohmann::json()), request["cmd"].get<std::string>(),
                 request.value("args", nlohmann::json::object())};
}

std::vector<std::string> LineBuffer::add(std::string_view bytes) {
  std::vector<std::string> lines;
  partial_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.emplace_back(partial_, start, end - start);
  partial_.erase(0, start);
  return lines;
}

}  // namespace vantore::lines
