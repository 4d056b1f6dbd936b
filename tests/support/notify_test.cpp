#include "support/notify.h"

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

TEST(WorkerPool, RunsJobsAndCarriesResults) {
  WorkerPool pool(2);
  auto a = pool.submit([] { return 6 * 7; });
  auto b = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

}  // namespace
}  // namespace vantore
