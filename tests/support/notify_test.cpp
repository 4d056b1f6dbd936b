#include "support/notify.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/worker_pool.h"

namespace vantore {
namespace {

using namespace std::chrono_literals;

TEST(Notify, ARaiseBeforeTheWaitIsKeptOnce) {
  Notify notify;
  notify.raise();
  notify.raise();  // several raises count as one
  EXPECT_EQ(notify.wait_for(5s), Notify::Wake::Raised);
  EXPECT_EQ(notify.wait_for(10ms), Notify::Wake::TimedOut);
}

TEST(Notify, WakesAWaitingThreadAndStopsOnRequest) {
  Notify notify;
  std::jthread raiser([&] {
    std::this_thread::sleep_for(20ms);
    notify.raise();
  });
  EXPECT_EQ(notify.wait_for(10s), Notify::Wake::Raised);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(notify.wait_for(10s, stop.get_token()), Notify::Wake::Stopped);
}

// A stop request that comes while a thread waits, and the waiting thread's wait ending at
// the same moment, over and over: the tasks of the agent end this way when it quits. Ending
// the wait must never leave the thread asleep, whichever of the two finishes first.
TEST(Notify, AStopRequestEndsTheWaitEveryTime) {
  for (int round = 0; round < 2000; ++round) {
    Notify notify;
    std::atomic<bool> waiting = false;
    std::jthread waiter([&](std::stop_token stop) {
      waiting = true;
      EXPECT_EQ(notify.wait_for(1h, stop), Notify::Wake::Stopped);
    });
    while (!waiting) std::this_thread::yield();
    waiter.request_stop();
    waiter.join();
    if (HasFailure()) break;
  }
}

TEST(WorkerPool, RunsJobsAndCarriesResults) {
  WorkerPool pool(2);
  auto a = pool.submit([] { return 6 * 7; });
  auto b = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

}  // namespace
}  // namespace vantore
