#pragma once
// The one line protocol of the project: one JSON object per line. A request is
// `{"id": …, "cmd": NAME, "args": {…}}`, its answer `{"id": …, "ok": true, "result": …}` or
// `{"id": …, "ok": false, "error": …}`, and an event `{"event": NAME, "payload": …}`.
// vantore-headless speaks it on its standard input and output; the window process and the
// resident desktop program speak it over their socket.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore::lines {

struct Request {
  nlohmann::json id;
  std::string cmd;
  nlohmann::json args;
};

std::string event_line(std::string_view name, std::string_view payload_json);
std::string answer_line(const nlohmann::json& id, bool ok, const nlohmann::ordered_json& value);

// Reads one request line; when it is not one, the answer line that says why.
std::expected<Request, std::string> read_request(std::string_view line);

// Collects bytes as they arrive and hands out whole lines (without their newline).
class LineBuffer {
 public:
  std::vector<std::string> add(std::string_view bytes);

 private:
  std::string partial_;
};

}  // namespace vantore::lines
