#pragma once
// The check every Wayland compositor's activity source must pass, with the compositor's own
// way of giving input: a hook that reports what it cannot count, no second marked once the
// one-second idle time-out has passed without input, and every whole second marked while
// input comes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity_monitor.h"
#include "activity/input_hook_wayland.h"
#include "support/wall_clock.h"

namespace vantore::testing {

inline std::int64_t wall_seconds() { return wall_clock_ms() / 1000; }

// A hook thread runs to the end of the process, as the program's does, so the monitor it
// feeds must live as long.
inline ActivityMonitor& keep_for_the_process(std::shared_ptr<ActivityMonitor> monitor) {
  static auto* kept = new std::vector<std::shared_ptr<ActivityMonitor>>;
  kept->push_back(std::move(monitor));
  return *kept->back();
}

// Runs `hook` on a new monitor; `work` gives input for a few seconds and returns.
inline void expect_active_seconds_follow_input(ActivityMonitor::HookBody hook, const std::function<void()>& work) {
  using namespace std::chrono_literals;
  // Everything below must fall into one ten-minute slot.
  while (wall_seconds() % kSlotSeconds > kSlotSeconds - 30) std::this_thread::sleep_for(500ms);
  ActivityMonitor& monitor = keep_for_the_process(std::make_shared<ActivityMonitor>(wall_seconds()));
  monitor.set_recording(true);
  ASSERT_TRUE(monitor.start(std::move(hook)));
  for (int i = 0; i < 100 && !monitor.input_status().error; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(monitor.input_status().error,
            "Global input monitoring is unavailable: " + std::string(kWaylandCountsUnavailable));
  ASSERT_TRUE(monitor.observes_input());

  // No input: after the one-second time-out no second is marked.
  std::this_thread::sleep_for(2500ms);
  const std::int64_t quiet_from = wall_seconds();
  std::this_thread::sleep_for(3000ms);
  const std::int64_t quiet_to = wall_seconds();
  EXPECT_EQ(monitor.peek_counts(quiet_from, quiet_to).active_seconds, 0u);
  EXPECT_LT(monitor.last_input(), quiet_from);

  const std::int64_t working_from = wall_seconds() + 1;
  work();
  const std::int64_t working_to = wall_seconds() - 1;
  ASSERT_GT(working_to, working_from);
  const auto counts = monitor.peek_counts(working_from, working_to);
  EXPECT_EQ(counts.active_seconds, static_cast<std::uint64_t>(working_to - working_from));
  EXPECT_EQ(counts.keystrokes, 0u) << "keys are not counted: no measured zeros pretending to be counts";
  EXPECT_GE(monitor.last_input(), working_to);
}

}  // namespace vantore::testing
