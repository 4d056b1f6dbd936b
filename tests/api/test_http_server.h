#pragma once
// A small HTTP(S) server on 127.0.0.1 for the client tests: answers are scripted per method
// and path (or computed by a handler), and every request is recorded. Unscripted requests get
// 404 with a plain-text body.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantore::testing {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool truncate_body = false;  // announce the full length, send half, then close
  std::vector<std::pair<std::string, std::string>> headers = {};
};

struct Received {
  std::string method;
  std::string path;                                 // without the query
  std::string query;                                // raw, without '?'
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& name) const { return headers.contains(name); }
  std::string header(const std::string& name) const;
};

class TestHttpServer {
 public:
  TestHttpServer();                                                           // plain HTTP
  TestHttpServer(const std::string& cert_file, const std::string& key_file);  // HTTPS
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT" (https for the TLS form)

  // The next `times` requests of METHOD PATH get `answer`.
  void script(const std::string& method, const std::string& path, Answer answer, int times = 1);
  // Every request of METHOD PATH is answered by `handler` (after scripted answers run out).
  void handle(const std::string& method, const std::string& path, std::function<Answer(const Received&)> handler);
  std::vector<Received> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// Accepts connections, reads what arrives and closes them without an answer.
class DroppingServer {
 public:
  DroppingServer();
  ~DroppingServer();
  DroppingServer(const DroppingServer&) = delete;
  DroppingServer& operator=(const DroppingServer&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

// A loopback port with nothing listening on it.
int unused_port();

}  // namespace vantore::testing
