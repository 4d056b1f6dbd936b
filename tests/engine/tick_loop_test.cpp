#include "engine/tick_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/timer.h"
#include "engine_fixture.h"
#include "support/log.h"

namespace vantore {
namespace {

using testing::EngineFixture;

TEST(TickLoop, AThrowingPassIsLoggedAndTheNextPassRuns) {
  EngineFixture f;
  f.sign_in_offline();
  const auto watching = f.engine().listen_ticks();
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  f.host().on_event([&](const SimulatedHost::Event& event) {
    if (event.name != "vantore://tick") return;
    int n;
    {
      std::lock_guard lock(mutex);
      n = ++ticks;
    }
    ticked.notify_all();
    if (n == 1) throw std::runtime_error("the page went away");
  });
  log::Capture capture;
  {
    std::jthread loop([&](std::stop_token stop) { run_tick_loop(f.engine(), stop); });
    std::unique_lock lock(mutex);
    // A liveness deadline only: the second pass comes about a second after the first.
    EXPECT_TRUE(ticked.wait_for(lock, std::chrono::seconds(60), [&] { return ticks >= 2; }));
  }
  f.host().on_event(nullptr);
  EXPECT_TRUE(capture.contains(spdlog::level::err, log::kEngine, "tick pass failed: the page went away"));
}

TEST(TickLoop, AThrowWhileTrackingKeepsTheTimerRunning) {
  EngineFixture f;
  f.sign_in_offline();
  {
    auto held = f.engine().lock_state();
    auto& policy = f.engine().state(held).policy.policy;
    policy.idle_timeout_seconds.reset();
    policy.daily_limit_seconds = 1000;
  }
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(899);
  f.host().on_event([](const SimulatedHost::Event& event) {
    if (event.name == "vantore://limit-warning") throw std::runtime_error("the page went away");
  });
  log::Capture capture;
  f.advance(1);  // 90 % of the limit: the warning's delivery throws
  f.host().on_event(nullptr);
  EXPECT_TRUE(capture.contains(spdlog::level::err, log::kEngine, "tracking update failed: the page went away"));
  EXPECT_EQ(f.snapshot()["tracking"], true);
  f.advance(10);
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(f.value("SELECT SUM(total_seconds) FROM local_intervals"), 910);
}

}  // namespace
}  // namespace vantore
