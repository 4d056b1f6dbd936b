#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "shell/show_request.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/thread_name.h"

namespace vantore::shell {

namespace {

constexpr const char* kSocketName = "vantore-show.sock";
constexpr std::string_view kShowLine = "show\n";
constexpr std::string_view kDoneLine = "ok\n";

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& data_dir) {
  const std::string path = (data_dir / kSocketName).native();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return std::unexpected("the data folder's path is too long for a socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Reads until a newline or `limit` bytes; the peer writes one short line.
std::string read_line(int fd, std::size_t limit) {
  std::string line;
  char c = 0;
  while (line.size() < limit) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

struct ShowRequestListener::Impl {
  int fd = -1;
  std::string path;
  std::function<void()> on_show;
  std::jthread thread;

  void serve() {
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      // Only the folder's own user may ask (the folder already keeps others out).
      ucred credentials{};
      socklen_t size = sizeof(credentials);
      const bool same_user =
          ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
      timeval limit{2, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      if (same_user && read_line(peer, kShowLine.size()) == kShowLine) {
        on_show();
        (void)!::write(peer, kDoneLine.data(), kDoneLine.size());
      }
      ::close(peer);
    }
  }
};

std::expected<std::unique_ptr<ShowRequestListener>, std::string> ShowRequestListener::start(
    const std::filesystem::path& data_dir, std::function<void()> on_show) {
  auto address = socket_address(data_dir);
  if (!address) return std::unexpected(address.error());
  auto impl = std::make_unique<Impl>();
  impl->path = address->sun_path;
  impl->on_show = std::move(on_show);
  // Only the holder of the folder's lock gets here: a socket file left by a process that
  // died is stale and goes.
  ::unlink(impl->path.c_str());
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return std::unexpected(std::string("cannot make a socket: ") + std::strerror(errno));
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(impl->fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(old_mask);
  if (bound != 0 || ::listen(impl->fd, 4) != 0) {
    std::string error = std::strerror(errno);
    ::close(impl->fd);
    return std::unexpected("cannot listen on " + impl->path + ": " + error);
  }
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] {
    set_current_thread_name("vantore-show");
    raw->serve();
  });
  return std::unique_ptr<ShowRequestListener>(new ShowRequestListener(std::move(impl)));
}

ShowRequestListener::ShowRequestListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShowRequestListener::~ShowRequestListener() {
  // Wakes the blocked accept, which then fails and ends the thread.
  ::shutdown(impl_->fd, SHUT_RDWR);
  impl_->thread.join();
  ::close(impl_->fd);
  ::unlink(impl_->path.c_str());
}

bool request_show(const std::filesystem::path& data_dir) {
  auto address = socket_address(data_dir);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
      ::write(fd, kShowLine.data(), kShowLine.size()) == static_cast<ssize_t>(kShowLine.size()))
    shown = read_line(fd, kDoneLine.size()) == kDoneLine;
  ::close(fd);
  return shown;
}

}  // namespace vantore::shell
