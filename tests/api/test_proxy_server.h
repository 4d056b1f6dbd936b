#pragma once
// A real HTTP proxy for the tests: Debian's tinyproxy on 127.0.0.1, started on a free port with
// its own configuration, log and state in a temp dir, and ended with the object. It adds a Via
// header naming `kViaName` to every request it forwards, and can ask for Basic credentials.

#include <sys/types.h>

#include <optional>
#include <string>

#include "temp_dir.h"

namespace vantore::testing {

class TestProxyServer {
 public:
  static constexpr const char* kViaName = "vantore-test-proxy";

  struct Credentials {
    std::string user;
    std::string password;
  };

  explicit TestProxyServer(std::optional<Credentials> required = std::nullopt);
  ~TestProxyServer();
  TestProxyServer(const TestProxyServer&) = delete;
  TestProxyServer& operator=(const TestProxyServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  // Everything the proxy logged so far (one "Request ... GET http://..." line per request).
  std::string log() const;

 private:
  void stop();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantore::testing
