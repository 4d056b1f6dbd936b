// The X11 input hook against a private X server, with input injected through XTest (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "activity/input_hook_x11.h"
#include "x11_fixture.h"

namespace vantore {
namespace {

using testing::run_tool;
using testing::x_unavailable;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The hook running on its own thread over a recording monitor.
class RunningHook {
 public:
  RunningHook() : monitor(unix_now() - 100) {
    monitor.set_recording(true);
    auto opened = X11InputHook::open();
    if (!opened) throw std::runtime_error(opened.error());
    hook = std::move(*opened);
    thread = std::thread([this] { lost = hook->run(monitor); });
    // RECORD starts delivering once the context is enabled; let it get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~RunningHook() {
    hook->stop();
    thread.join();
  }
  // Keystrokes, clicks and marked seconds since the hook started, over both slot buffers.
  ActivityCounts counts() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // events still in flight
    const std::int64_t now = unix_now();
    ActivityCounts total = monitor.peek_counts(now - now % 600, now + 1);
    if (now % 600 < 30) {  // the test may have begun in the previous slot
      const auto before = monitor.peek_counts(now - now % 600 - 600, now - now % 600);
      total.active_seconds += before.active_seconds;
      total.keystrokes += before.keystrokes;
      total.clicks += before.clicks;
    }
    return total;
  }

  ActivityMonitor monitor;
  std::unique_ptr<X11InputHook> hook;
  std::thread thread;
  std::optional<std::string> lost;
};

TEST(X11InputClassification, FollowsTheEventTable) {
  EXPECT_EQ(classify_x11_event(2 /*KeyPress*/, 38), InputKind::Key);
  EXPECT_EQ(classify_x11_event(3 /*KeyRelease*/, 38), std::nullopt);
  for (int button : {1, 2, 3, 8, 9})
    EXPECT_EQ(classify_x11_event(4 /*ButtonPress*/, button), InputKind::Click) << button;
  for (int button : {4, 5, 6, 7}) EXPECT_EQ(classify_x11_event(4, button), InputKind::Motion) << button;
  EXPECT_EQ(classify_x11_event(4, 10), std::nullopt);
  EXPECT_EQ(classify_x11_event(5 /*ButtonRelease*/, 1), std::nullopt);
  EXPECT_EQ(classify_x11_event(6 /*MotionNotify*/, 0), InputKind::Motion);
}

TEST(X11InputHook, CountsKeyPressesButNotReleases) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  RunningHook running;
  ASSERT_EQ(run_tool({"xdotool", "key", "a", "b", "c"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "keydown", "x"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "keyup", "x"}), 0);
  const auto counts = running.counts();
  EXPECT_EQ(counts.keystrokes, 4u);
  EXPECT_EQ(counts.clicks, 0u);
  EXPECT_GE(counts.active_seconds, 1u);
  EXPECT_FALSE(running.lost);
}

TEST(X11InputHook, CountsEveryAutoRepeatedKeyDown) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  ASSERT_EQ(run_tool({"xset", "r", "on"}), 0);
  ASSERT_EQ(run_tool({"xset", "r", "rate", "200", "20"}), 0);
  RunningHook running;
  ASSERT_EQ(run_tool({"xdotool", "keydown", "a", "sleep", "1.2", "keyup", "a"}), 0);
  // 1 press, then a repeat every 50 ms after 200 ms: about 20 in 1.2 s.
  const auto counts = running.counts();
  EXPECT_GE(counts.keystrokes, 10u);
  EXPECT_LE(counts.keystrokes, 30u);
}

TEST(X11InputHook, CountsClicksDoubleClicksAndNotWheelOrMotion) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  RunningHook running;
  ASSERT_EQ(run_tool({"xdotool", "mousemove", "200", "200"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "click", "1"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "click", "3"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}), 0);  // a double click
  ASSERT_EQ(run_tool({"xdotool", "click", "4"}), 0);                                    // wheel up
  ASSERT_EQ(run_tool({"xdotool", "click", "5"}), 0);                                    // wheel down
  ASSERT_EQ(run_tool({"xdotool", "mousemove_relative", "15", "10"}), 0);
  const auto counts = running.counts();
  EXPECT_EQ(counts.clicks, 4u);
  EXPECT_EQ(counts.keystrokes, 0u);
}

TEST(X11InputHook, MotionAndWheelAloneMarkSecondsAndMoveLastInput) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  RunningHook running;
  const auto before = running.monitor.last_input();
  ASSERT_EQ(run_tool({"xdotool", "mousemove_relative", "5", "5"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "click", "4"}), 0);
  const auto counts = running.counts();
  EXPECT_GE(counts.active_seconds, 1u);
  EXPECT_EQ(counts.clicks, 0u);
  EXPECT_EQ(counts.keystrokes, 0u);
  EXPECT_GT(running.monitor.last_input(), before);
}

TEST(X11InputHook, NotRecordingOnlyMovesLastInput) {
  if (auto why = x_unavailable()) GTEST_SKIP() << *why;
  RunningHook running;
  running.monitor.set_recording(false);
  const auto before = running.monitor.last_input();
  ASSERT_EQ(run_tool({"xdotool", "key", "a"}), 0);
  const auto counts = running.counts();
  EXPECT_EQ(counts.keystrokes, 0u);
  EXPECT_EQ(counts.active_seconds, 0u);
  EXPECT_GT(running.monitor.last_input(), before);
}

// Points DISPLAY at a display nobody serves, for the life of the object.
class NoDisplay {
 public:
  NoDisplay() {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    ::setenv("DISPLAY", ":65000", 1);
  }
  ~NoDisplay() {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(X11InputHook, WithoutADisplayTheMonitorReportsWhy) {
  NoDisplay no_display;
  ActivityMonitor monitor(unix_now());
  ASSERT_TRUE(monitor.start(x11_input_hook_body()));
  for (int i = 0; i < 100 && monitor.input_status().available; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto status = monitor.input_status();
  EXPECT_FALSE(status.available);
  ASSERT_TRUE(status.error);
  EXPECT_TRUE(status.error->starts_with("Global input monitoring is unavailable: DisplayOpenError(")) << *status.error;
  EXPECT_TRUE(status.error->ends_with(")")) << *status.error;
}

TEST(X11InputHook, UnderWaylandTheMessageSaysSo) {
  NoDisplay no_display;
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  auto opened = X11InputHook::open();
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("Wayland session"), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("DisplayOpenError("), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace vantore
