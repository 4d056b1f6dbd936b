// The Wayland sensors against a real compositor (headless sway, started by run_with_sway.sh):
// active seconds from its idle notifications while wtype types, none after the time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "activity/input_hook_wayland.h"
#include "support/wall_clock.h"

namespace vantore {
namespace {

void skip_without_compositor() {
  const char* state = std::getenv("VANTORE_WAYLAND");
  if (!state || std::string(state) != "running") GTEST_SKIP() << (state ? state : "not under run_with_sway.sh");
}

std::int64_t now_seconds() { return wall_clock_ms() / 1000; }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(WaylandIdleNotifications, TypingMarksItsSecondsAndSilenceMarksNone) {
  skip_without_compositor();
  // Everything below must fall into one ten-minute slot.
  while (now_seconds() % kSlotSeconds > kSlotSeconds - 30) sleep_ms(500);

  ActivityMonitor monitor(now_seconds());
  monitor.set_recording(true);
  ASSERT_TRUE(monitor.start(wayland_input_hook_body(false)));
  for (int i = 0; i < 100 && !monitor.input_status().error; ++i) sleep_ms(50);
  EXPECT_EQ(monitor.input_status().error,
            "Global input monitoring is unavailable: " + std::string(kWaylandCountsUnavailable));
  ASSERT_TRUE(monitor.observes_input());

  // No input: after the one-second time-out no second is marked.
  sleep_ms(2500);
  const std::int64_t quiet_from = now_seconds();
  sleep_ms(3000);
  const std::int64_t quiet_to = now_seconds();
  EXPECT_EQ(monitor.peek_counts(quiet_from, quiet_to).active_seconds, 0u);
  EXPECT_LT(monitor.last_input(), quiet_from);

  // Five seconds of typing through the virtual keyboard: every whole second is marked.
  const std::int64_t typing_from = now_seconds() + 1;
  ASSERT_EQ(std::system("wtype -d 100 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 0);
  const std::int64_t typing_to = now_seconds() - 1;
  ASSERT_GT(typing_to, typing_from);
  const auto counts = monitor.peek_counts(typing_from, typing_to);
  EXPECT_EQ(counts.active_seconds, static_cast<std::uint64_t>(typing_to - typing_from));
  EXPECT_EQ(counts.keystrokes, 0u) << "keys are not counted: no measured zeros pretending to be counts";
  EXPECT_GE(monitor.last_input(), typing_to);
}

}  // namespace
}  // namespace vantore
