#pragma once
// Shared pieces of the X11 sensor tests: the check that run_with_x.sh gave us a display, a
// window in a child process, and running command-line tools (xdotool) to their end.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantore::testing {

// Empty when the private X server and window manager run; otherwise why not (for GTEST_SKIP).
std::optional<std::string> x_unavailable();

// Polls until `done` holds or 20 s have passed (a guard for a loaded machine: the window
// manager answers asynchronously); answers whether it held.
template <typename Condition>
bool poll_until(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return true;
}

// Runs a program with arguments to its end; answers its exit status (-1 when it could not run).
int run_tool(const std::vector<std::string>& argv);

// A program in a child process with its standard output readable; ended (SIGTERM, then SIGKILL
// where that has not ended it within 10 s) and waited for when this object ends.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  // The next line of its output, without the line end; empty at the end of the output.
  std::string read_line();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// vantore_test_window in a child process; closed (and waited for) when this object ends.
class TestWindow {
 public:
  TestWindow(const std::string& title, const std::string& wm_class, std::vector<std::string> extra = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }
  // Activates it through the window manager and waits until it is in front.
  void activate() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  unsigned long window_ = 0;
};

}  // namespace vantore::testing
