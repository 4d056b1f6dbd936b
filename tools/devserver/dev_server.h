#pragma once
// A local stand-in for the organisation's Vantore server: every endpoint the agent calls,
// demo data, a storage endpoint for presigned uploads, a page that shows what arrived, and
// a control surface that lets tests script answers and read back what was received.
// Runs as the program `vantore-devserver` or in-process from tests.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantore::devserver {

struct Options {
  int port = 0;                            // 0: any free loopback port
  std::string host = "127.0.0.1";
  std::optional<std::string> data_file;    // state saved here when set
};

// One scripted answer for the next call of an endpoint.
struct ScriptedAnswer {
  int status = 200;
  std::string body;                          // JSON text (or anything) sent as is
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};        // wait before answering
  bool drop_connection = false;              // close the socket without an answer
};

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                          // without the query string
  std::string query;                         // raw query string, may be empty
  std::multimap<std::string, std::string> headers;
  std::string body;
};

class DevServer {
 public:
  explicit DevServer(Options options = {});
  ~DevServer();  // stops listening and joins the server thread
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT": the server URL an employee types in.
  std::string base_url() const;

  // The next `times` calls of METHOD PATH (path below the server root, e.g.
  // "/api/v1/auth/login") get `answer` instead of the normal behaviour.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer, int times = 1);
  // Every request received so far, oldest first (control requests excluded).
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantore::devserver
