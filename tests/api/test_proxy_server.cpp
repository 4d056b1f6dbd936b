#include "test_proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "file_io.h"
#include "test_http_server.h"

extern char** environ;

namespace vantore::testing {

namespace {

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

TestProxyServer::TestProxyServer(std::optional<Credentials> required) {
  port_ = unused_port();
  const auto config = dir_ / "tinyproxy.conf";
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 30\n"
        << "MaxClients 16\n"
        << "Allow 127.0.0.1\n"
        << "LogLevel Info\n"
        << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
        << "ViaProxyName \"" << kViaName << "\"\n";
    if (required) out << "BasicAuth " << required->user << " " << required->password << "\n";
  }
  const std::string output = (dir_ / "tinyproxy.out").string();
  const std::string config_path = config.string();
  std::vector<char*> argv = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                             const_cast<char*>(config_path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start tinyproxy (scripts/install-deps.sh installs it)");
  }
  // Ready once it listens; a start-up failure ends the process, whose output says why.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (accepts_connections(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tinyproxy ended at start: " + read_file(output));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  throw std::runtime_error("tinyproxy did not start listening: " + read_file(output));
}

TestProxyServer::~TestProxyServer() { stop(); }

void TestProxyServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string TestProxyServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestProxyServer::log() const { return read_file(dir_ / "tinyproxy.log"); }

}  // namespace vantore::testing
