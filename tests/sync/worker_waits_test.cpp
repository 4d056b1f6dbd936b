// The worker's waiting rule: 30 seconds, or a wake-up and then 6 seconds more, before each
// run. A scripted set of waits answers at once and writes down what the loop asked for, so the
// rule is checked with its real durations without the time passing; the clock waits are then
// checked for waking on a raise, on the period, and for stopping in the middle of a wait.

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace vantore {
namespace {

using namespace std::chrono_literals;
using Wake = Notify::Wake;

class WorkerWaitsTest : public testing::SyncTest {
 protected:
  void SetUp() override {
    sign_in();
    engine().upload_wakeup().try_take();  // the sign-in's own wake-up
  }
  std::size_t received_count() { return received().size(); }
};

// One wait as the loop asked for it, with how many slots the server held at that moment.
struct Asked {
  enum Kind { Wakeup, Settle } kind;
  std::chrono::milliseconds duration;
  std::size_t received;
  bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Asked& a) {
  return out << (a.kind == Asked::Wakeup ? "wakeup " : "settle ") << a.duration.count() << "ms after " << a.received
             << " slot(s)";
}

// Answers the waits from a script; a wake-up wait past the end of the script answers Stopped.
// Before answering a wake-up wait it queues one more ready segment, so every run has work.
class ScriptedWaits final : public sync::WorkerWaits {
 public:
  ScriptedWaits(std::function<void()> add_segment, std::function<std::size_t()> received, std::deque<Wake> wakes,
                std::deque<bool> settles)
      : add_segment_(std::move(add_segment)),
        received_(std::move(received)),
        wakes_(std::move(wakes)),
        settles_(std::move(settles)) {}

  Wake for_wakeup(std::chrono::milliseconds timeout, std::stop_token) override {
    asked.push_back({Asked::Wakeup, timeout, received_()});
    if (wakes_.empty()) return Wake::Stopped;
    add_segment_();
    const Wake wake = wakes_.front();
    wakes_.pop_front();
    return wake;
  }
  bool settle(std::chrono::milliseconds delay, std::stop_token) override {
    asked.push_back({Asked::Settle, delay, received_()});
    if (settles_.empty()) return true;
    const bool go_on = settles_.front();
    settles_.pop_front();
    return go_on;
  }

  std::vector<Asked> asked;

 private:
  std::function<void()> add_segment_;
  std::function<std::size_t()> received_;
  std::deque<Wake> wakes_;
  std::deque<bool> settles_;
};

TEST_F(WorkerWaitsTest, ThirtySecondsOrAWakeUpAndSixMoreBeforeEachRun) {
  using A = Asked;
  struct Case {
    const char* name;
    std::deque<Wake> wakes;
    std::deque<bool> settles;  // false: the stop comes during that settle
    std::vector<Asked> expected;
  };
  const Case cases[] = {
      {"a wake-up settles 6 s, then runs; a time-out runs at once",
       {Wake::Raised, Wake::TimedOut, Wake::TimedOut, Wake::Raised},
       {},
       {{A::Wakeup, 30s, 0},
        {A::Settle, 6s, 0},
        {A::Wakeup, 30s, 1},
        {A::Wakeup, 30s, 2},
        {A::Wakeup, 30s, 3},
        {A::Settle, 6s, 3},
        {A::Wakeup, 30s, 4}}},
      {"a stop during the settle ends the loop without a run",
       {Wake::TimedOut, Wake::Raised},
       {false},
       {{A::Wakeup, 30s, 0}, {A::Wakeup, 30s, 1}, {A::Settle, 6s, 1}}},
      {"a stop during the wait ends the loop at once", {}, {}, {{A::Wakeup, 30s, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = received_count();
    auto received_here = [&] { return received_count() - before; };
    ScriptedWaits waits([this] { insert_segment(); }, received_here, c.wakes, c.settles);
    std::stop_source never_stopped;
    sync::upload_worker_loop(engine(), never_stopped.get_token(), waits, sync::WorkerTiming{}, limits());
    EXPECT_EQ(waits.asked, c.expected);
    EXPECT_EQ(received_here(), c.expected.back().received) << "no run after the last wait";
  }
}

// Polls `done` for up to `limit`; the limit is generous, only a missing wake-up reaches it.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST_F(WorkerWaitsTest, TheClockWaitsWakeOnARaiseOnThePeriodAndStopMidWait) {
  insert_segment();
  {
    // An hour's period: only the raise can start this run.
    std::jthread worker([&](std::stop_token stop) {
      sync::upload_worker_loop(engine(), stop, sync::WorkerTiming{1h, 10ms}, limits());
    });
    engine().request_upload();
    EXPECT_TRUE(eventually([&] { return received_count() == 1; })) << "the raise woke the worker";
  }  // the stop ends the hour's wait at once, or this join hangs until the test times out
  insert_segment();
  {
    // An hour's settle: a run that comes anyway came from the period, without a settle.
    std::jthread worker([&](std::stop_token stop) {
      sync::upload_worker_loop(engine(), stop, sync::WorkerTiming{50ms, 1h}, limits());
    });
    EXPECT_TRUE(eventually([&] { return received_count() == 2; })) << "the period ran the worker";
    engine().request_upload();  // now the worker settles for an hour; the stop ends that too
  }
  EXPECT_EQ(received_count(), 2u);
}

}  // namespace
}  // namespace vantore
