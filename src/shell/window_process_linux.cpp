#include "shell/window_process.h"

#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "support/bounded_json.h"
#include "support/log.h"

namespace vantore::shell {

namespace {

// The window process's end of the socket, as it sees it.
constexpr int kChildSocketFd = 3;

spdlog::logger& shell_log() { return log::get(log::kShell); }

}  // namespace

LineWritten write_line(int fd, std::string_view line, std::chrono::milliseconds patience) {
  const std::string text = std::string(line) + '\n';
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return LineWritten::PeerGone;
    // The socket's buffer is full: wait until the other end reads, or the patience is spent.
    int wait_ms = -1;
    if (patience.count() >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return LineWritten::TooSlow;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, wait_ms) < 0 && errno != EINTR) return LineWritten::PeerGone;
  }
  return LineWritten::Whole;
}

WindowProcess::WindowProcess(WindowProcessConfig config) : config_(std::move(config)) {}

WindowProcess::~WindowProcess() { detach(); }

bool WindowProcess::running() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

pid_t WindowProcess::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool WindowProcess::start(bool show) {
  if (running()) {
    if (show) send_line(lines::event_line(kWindowShowEvent, "null"));
    return true;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    shell_log().error("the window cannot open: no socket for it ({})", g_strerror(errno));
    return false;
  }
  const std::string program = config_.program.string();
  const std::string fd_text = std::to_string(kChildSocketFd);
  const std::array<const gchar*, 4> argv{program.c_str(), kWindowSocketArg, fd_text.c_str(), nullptr};
  const gint source_fds[] = {ends[1]};
  const gint target_fds[] = {kChildSocketFd};
  GPid child = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
      // The window goes when this process goes, even when it is killed; the socket's end
      // tells the window the same when this process merely closes it.
      [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, -1, -1, -1, source_fds, target_fds, 1, &child,
      nullptr, nullptr, nullptr, &error);
  close(ends[1]);
  if (!started) {
    shell_log().error("the window cannot open: {} did not start ({})", program, error->message);
    g_error_free(error);
    close(ends[0]);
    return false;
  }
  // Reaped here: nothing else waits for it.
  g_child_watch_add(
      child, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  {
    std::lock_guard lock(mutex_);
    fd_ = ends[0];
    pid_ = child;
    hung_ = false;
    buffer_ = {};
  }
  watch_ = g_unix_fd_add(
      ends[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* process = static_cast<WindowProcess*>(self);
        process->on_readable();
        return process->watch_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
  shell_log().info("window process {} started", child);
  if (config_.on_start) config_.on_start();
  if (show) send_line(lines::event_line(kWindowShowEvent, drafts_json_));
  return true;
}

void WindowProcess::send_event(std::string_view name, std::string_view payload_json) {
  send_line(lines::event_line(name, payload_json));
}

void WindowProcess::answer(const std::string& line) { send_line(line); }

void WindowProcess::send_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  // A window process that is going shows its end on the main loop, and so does a hung one
  // once it is killed here.
  if (fd_ < 0 || hung_) return;
  if (write_line(fd_, line, kWindowWritePatience) != LineWritten::TooSlow) return;
  hung_ = true;
  shell_log().warn("window process {} took no message for {} ms and is ended", pid_, kWindowWritePatience.count());
  kill(pid_, SIGKILL);
}

void WindowProcess::on_readable() {
  std::array<char, 65536> chunk;
  ssize_t n;
  do {
    n = ::read(fd_, chunk.data(), chunk.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    shell_log().info("window process {} ended", pid());
    detach();
    if (config_.on_exit) config_.on_exit();
    return;
  }
  for (const auto& line : buffer_.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto message = parse_bounded_json(line);
    if (message && message->is_object() && message->contains("event")) {
      if (message->value("event", "") != kWindowReleasedEvent) continue;
      const auto& payload = (*message)["payload"];
      drafts_json_ =
          payload.is_object() ? payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
      shell_log().info("window process {} released", pid());
      // Nothing more goes to a window that is ending: the next show starts a new one.
      detach();
      if (config_.on_exit) config_.on_exit();
      return;
    }
    auto request = lines::read_request(line);
    if (!request) {
      send_line(request.error());
      continue;
    }
    config_.on_request(std::move(*request));
  }
}

void WindowProcess::detach() {
  if (watch_ != 0) {
    // From inside the watch's own callback the source is removed by its return value.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, watch_);
        source != nullptr && g_main_current_source() != source)
      g_source_remove(watch_);
    watch_ = 0;
  }
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pid_ = -1;
}

}  // namespace vantore::shell
