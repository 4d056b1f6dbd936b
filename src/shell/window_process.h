#pragma once
// The resident program's side of the window: the window lives in a process of its own
// (vantore-window), started when it must show and ended by itself after staying hidden, so
// that the all-day process holds no toolkit and no web view. The two speak the project's
// JSON lines (shell/json_lines.h) over a socket the window process inherits: the page's
// commands come in as requests and go back as answers; engine events and the request to show
// go out as events. The window process sends "window.released" with what the page had typed
// when it ends after the hidden delay; the next one gets it back with its first
// "window.show".

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_lines.h"

namespace vantore::shell {

inline constexpr const char* kWindowShowEvent = "window.show";
inline constexpr const char* kWindowReleasedEvent = "window.released";
// The window program's argument naming its end of the socket.
inline constexpr const char* kWindowSocketArg = "--socket-fd";

enum class LineWritten { Whole, PeerGone, TooSlow };
// Writes `line` and its newline to the socket `fd`, whole, waiting at most `patience` for the
// other end to take it (without a limit when it is negative).
LineWritten write_line(int fd, std::string_view line,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(-1));

// A window process that takes no line for this long is hung (stopped, or stuck in its web
// view): it is ended, so that no engine thread waits on it, and the next show starts another.
inline constexpr std::chrono::milliseconds kWindowWritePatience{2000};

struct WindowProcessConfig {
  std::filesystem::path program;
  // A request of the page; answer it with `WindowProcess::answer` from any thread.
  std::function<void(lines::Request request)> on_request;
  // A window process started; main loop's thread.
  std::function<void()> on_start;
  // The window process ended (or let go of the socket); main loop's thread.
  std::function<void()> on_exit;
};

class WindowProcess {
 public:
  explicit WindowProcess(WindowProcessConfig config);
  ~WindowProcess();
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Starts the window process unless it runs (main loop's thread); `show` asks it to show the
  // window. False when it could not start.
  bool start(bool show);
  void show() { start(true); }

  // An engine event for the page; dropped while no window process runs. Any thread; waits at
  // most kWindowWritePatience.
  void send_event(std::string_view name, std::string_view payload_json);
  // The answer line to a request. Any thread.
  void answer(const std::string& line);

  bool running() const;
  pid_t pid() const;

 private:
  void send_line(const std::string& line);
  void on_readable();
  void detach();

  WindowProcessConfig config_;
  mutable std::mutex mutex_;  // guards fd_ for writers on other threads
  int fd_ = -1;
  pid_t pid_ = -1;
  bool hung_ = false;  // killed for taking no message; its end is still to come
  unsigned watch_ = 0;
  lines::LineBuffer buffer_;
  // What the page had typed when the last window process ended, for the next one.
  std::string drafts_json_ = "null";
};

}  // namespace vantore::shell
