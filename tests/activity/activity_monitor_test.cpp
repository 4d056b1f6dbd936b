#include "activity/activity_monitor.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/log.h"

namespace vantore {
namespace {

constexpr std::int64_t kSlot = 1767261600;  // a slot start (multiple of 600)

TEST(ActivityMonitor, CountsOnlyWhileRecording) {
  ActivityMonitor monitor(kSlot);
  monitor.record_input(InputKind::Key, kSlot + 5);
  EXPECT_EQ(monitor.last_input(), kSlot + 5);
  EXPECT_EQ(monitor.peek_counts(kSlot, kSlot + 600).active_seconds, 0u);

  monitor.set_recording(true);
  monitor.record_input(InputKind::Key, kSlot + 10);
  monitor.record_input(InputKind::Key, kSlot + 10);  // auto-repeat counts each key-down
  monitor.record_input(InputKind::Click, kSlot + 11);
  monitor.record_input(InputKind::Click, kSlot + 11);  // a double click counts two
  monitor.record_input(InputKind::Motion, kSlot + 12);
  const auto counts = monitor.peek_counts(kSlot, kSlot + 600);
  EXPECT_EQ(counts.active_seconds, 3u);
  EXPECT_EQ(counts.keystrokes, 2u);
  EXPECT_EQ(counts.clicks, 2u);
  EXPECT_EQ(monitor.last_input(), kSlot + 12);
}

TEST(ActivityMonitor, PeekRangesAndTakeClearsTheWholeBuffer) {
  ActivityMonitor monitor(kSlot);
  monitor.set_recording(true);
  for (int s : {0, 100, 200, 599}) monitor.record_input(InputKind::Motion, kSlot + s);
  struct Case {
    std::int64_t start, end;
    std::uint64_t active;
  } cases[] = {// the start decides the slot: a range from the slot before reads that slot's buffer
               {kSlot, kSlot + 600, 4}, {kSlot + 100, kSlot + 200, 1}, {kSlot + 200, kSlot + 100, 0},
               {kSlot, kSlot, 0},       {kSlot - 50, kSlot + 1, 0},    {kSlot + 599, kSlot + 5000, 1}};
  for (const auto& c : cases) EXPECT_EQ(monitor.peek_counts(c.start, c.end).active_seconds, c.active) << c.start;

  // Closing a piece in the middle of a slot leaves a clean buffer for the next piece.
  EXPECT_EQ(monitor.take_counts(kSlot, kSlot + 150).active_seconds, 2u);
  EXPECT_EQ(monitor.peek_counts(kSlot, kSlot + 600).active_seconds, 0u);
}

TEST(ActivityMonitor, NeighbouringSlotsUseSeparateBuffers) {
  ActivityMonitor monitor(kSlot);
  monitor.set_recording(true);
  monitor.record_input(InputKind::Key, kSlot + 599);
  monitor.record_input(InputKind::Key, kSlot + 600);
  // Closing the first slot late does not take the second slot's input.
  const auto first = monitor.take_counts(kSlot, kSlot + 600);
  EXPECT_EQ(first.active_seconds, 1u);
  EXPECT_EQ(first.keystrokes, 1u);
  const auto second = monitor.peek_counts(kSlot + 600, kSlot + 1200);
  EXPECT_EQ(second.active_seconds, 1u);
  EXPECT_EQ(second.keystrokes, 1u);
}

TEST(ActivityMonitor, ResetSlotAndTouch) {
  ActivityMonitor monitor(kSlot);
  monitor.set_recording(true);
  monitor.record_input(InputKind::Key, kSlot + 1);
  monitor.reset_slot(kSlot + 30);
  EXPECT_EQ(monitor.peek_counts(kSlot, kSlot + 600).keystrokes, 0u);
  EXPECT_EQ(monitor.last_input(), kSlot + 30);
  monitor.touch_input(kSlot + 40);
  EXPECT_EQ(monitor.last_input(), kSlot + 40);
}

TEST(SlotFigures, TurnCountsIntoPieceFigures) {
  struct Case {
    std::uint64_t marked, keys, clicks;
    std::int64_t length;
    bool record;
    SlotFigures expected;
  } cases[] = {
      {3, 2, 1, 8, true, {3, 5, 38, 2, 1}},
      {700, 0, 0, 600, true, {600, 0, 100, 0, 0}},  // never more active than the piece is long
      {0, 0, 0, 0, true, {0, 0, 0, 0, 0}},          // zero-length piece
      {1, 0, 0, 200, true, {1, 199, 1, 0, 0}},      // 0.5 % rounds away from zero
      {5, 9, 9, 10, false, {0, 10, 0, 0, 0}},       // activity not recorded
  };
  for (const auto& c : cases) {
    const auto f = slot_figures({c.marked, c.keys, c.clicks}, c.length, c.record);
    EXPECT_EQ(f.active_seconds, c.expected.active_seconds);
    EXPECT_EQ(f.idle_seconds, c.expected.idle_seconds);
    EXPECT_EQ(f.activity_percentage, c.expected.activity_percentage) << c.marked << "/" << c.length;
    EXPECT_EQ(f.keystrokes, c.expected.keystrokes);
    EXPECT_EQ(f.clicks, c.expected.clicks);
  }
}

TEST(ActivityMonitor, StartsTheHookThreadOnceAndReportsFailures) {
  ActivityMonitor monitor(kSlot);
  std::atomic<int> launches{0};
  std::atomic<bool> done{false};
  auto body = [&](ActivityMonitor& m) {
    ++launches;
    m.report_hook_failure("KeyHookError(5)");
    done = true;
  };
  log::Capture capture;
  ASSERT_TRUE(monitor.start(body));
  while (!done) std::this_thread::yield();
  ASSERT_TRUE(monitor.start(body));  // after the failure too: never a second thread
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(
      capture.contains(spdlog::level::err, log::kActivity, "Global input monitoring is unavailable: KeyHookError(5)"));
  const auto status = monitor.input_status();
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.error, "Global input monitoring is unavailable: KeyHookError(5)");
}

TEST(ActivityMonitor, NoEventIsCountedTwiceWhileTakingConcurrently) {
  ActivityMonitor monitor(kSlot);
  monitor.set_recording(true);
  constexpr int kEvents = 20000;
  std::atomic<bool> stop{false};
  std::uint64_t taken = 0;
  std::thread hook([&] {
    for (int i = 0; i < kEvents; ++i) monitor.record_input(InputKind::Key, kSlot + 7);
    stop = true;
  });
  while (!stop) taken += monitor.take_counts(kSlot, kSlot + 600).keystrokes;
  hook.join();
  taken += monitor.take_counts(kSlot, kSlot + 600).keystrokes;
  EXPECT_EQ(taken, static_cast<std::uint64_t>(kEvents));
}

}  // namespace
}  // namespace vantore
