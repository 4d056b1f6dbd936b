// The Wayland sensors against a real compositor (headless sway, started by run_with_sway.sh):
// active seconds from its idle notifications while wtype types, none after the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "activity/input_hook_wayland.h"
#include "wayland_activity_check.h"

namespace vantore {
namespace {

// Why there is no compositor, if there is none.
std::optional<std::string> missing_compositor() {
  const char* state = std::getenv("VANTORE_WAYLAND");
  if (!state || std::string(state) != "running") return state ? state : "not under run_with_sway.sh";
  return std::nullopt;
}

TEST(WaylandIdleNotifications, TypingMarksItsSecondsAndSilenceMarksNone) {
  if (auto why = missing_compositor()) GTEST_SKIP() << *why;
  // Five seconds of typing through the virtual keyboard.
  testing::expect_active_seconds_follow_input(wayland_input_hook_body(false), [] {
    ASSERT_EQ(std::system("wtype -d 100 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 0);
  });
}

}  // namespace
}  // namespace vantore
