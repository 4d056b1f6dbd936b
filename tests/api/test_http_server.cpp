#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <stdexcept>

#include <httplib.h>

namespace vantore::testing {

std::string Received::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

struct TestHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<Answer>> scripted;
  std::map<std::string, std::function<Answer(const Received&)>> handlers;
  std::vector<Received> received;

  void serve(const httplib::Request& req, httplib::Response& res) {
    Received r{req.method, req.path, {}, {}, req.body};
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // httplib adds these for its own bookkeeping; they were not sent by the client.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      r.headers.emplace(lower, value);
    }
    Answer answer{404, "no script for " + req.method + " " + req.path, "text/plain"};
    {
      std::unique_lock lock(mutex);
      received.push_back(r);
      const auto key = req.method + " " + req.path;
      if (auto it = scripted.find(key); it != scripted.end() && !it->second.empty()) {
        answer = it->second.front();
        it->second.pop_front();
      } else if (auto h = handlers.find(key); h != handlers.end()) {
        auto handler = h->second;
        lock.unlock();
        answer = handler(r);
      }
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.truncate_body) {
      auto body = std::make_shared<std::string>(answer.body);
      res.set_content_provider(body->size(), answer.content_type,
                               [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
    } else if (!answer.body.empty()) {
      res.set_content(answer.body, answer.content_type);
    }
  }
};

namespace {
void start(httplib::Server& server, std::thread& thread, int& port) {
  port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server cannot bind");
  thread = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
}  // namespace

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server->Get(".*", handler).Post(".*", handler).Put(".*", handler);
  start(*impl_->server, impl_->thread, port_);
}

TestHttpServer::TestHttpServer(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()), tls_(true) {
  auto server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  if (!server->is_valid()) throw std::runtime_error("TLS test server cannot load its certificate");
  impl_->server = std::move(server);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server->Get(".*", handler).Post(".*", handler).Put(".*", handler);
  start(*impl_->server, impl_->thread, port_);
}

TestHttpServer::~TestHttpServer() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestHttpServer::script(const std::string& method, const std::string& path, Answer answer, int times) {
  std::lock_guard lock(impl_->mutex);
  auto& queue = impl_->scripted[method + " " + path];
  for (int i = 0; i < times; ++i) queue.push_back(answer);
}

void TestHttpServer::handle(const std::string& method, const std::string& path,
                            std::function<Answer(const Received&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[method + " " + path] = std::move(handler);
}

std::vector<Received> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

namespace {
int bound_loopback_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

DroppingServer::DroppingServer() {
  listener_ = bound_loopback_socket(port_);
  ::listen(listener_, 16);
  thread_ = std::jthread([fd = listener_](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 1000) > 0) (void)::recv(client, buffer, sizeof buffer, 0);
      ::close(client);
    }
  });
}

DroppingServer::~DroppingServer() {
  thread_.request_stop();
  thread_.join();
  ::close(listener_);
}

int unused_port() {
  int port = 0;
  const int fd = bound_loopback_socket(port);
  ::close(fd);
  return port;
}

}  // namespace vantore::testing
