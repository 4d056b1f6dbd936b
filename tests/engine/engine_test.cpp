#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "support/log.h"

namespace vantore {
namespace {

TEST(Engine, TickEmitsTheSnapshotEverySecondWhetherTrackingOrNot) {
  testing::EngineFixture f;
  const auto watching = f.engine().listen_ticks();
  f.host().advance_ms(1000);
  tick_once(f.engine());
  tick_once(f.engine());
  const auto events = f.host().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, events::kTick);
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json)["signedIn"], false);
  auto held = f.engine().lock_state();
  EXPECT_EQ(f.engine().state(held).tick.ticks, 2u);
  EXPECT_EQ(f.engine().state(held).tick.previous_wall_ms, testing::kDefaultStartMs + 1000);
}

std::vector<std::string> tick_payloads(testing::EngineFixture& f) {
  std::vector<std::string> out;
  for (const auto& e : f.host().events())
    if (e.name == events::kTick) out.push_back(e.payload_json);
  return out;
}

TEST(Engine, TicksGoOutOnlyWhileSomeoneWatches) {
  testing::EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().clear_events();
  f.advance(3);
  EXPECT_EQ(testing::count_events(f, events::kTick), 0u) << "nobody watches";
  {
    auto window = f.engine().listen_ticks();
    auto driver = f.engine().listen_ticks();
    f.advance(2);
    EXPECT_EQ(testing::count_events(f, events::kTick), 2u);
    window.release();
    f.advance(1);
    EXPECT_EQ(testing::count_events(f, events::kTick), 3u) << "one of two still watches";
    auto moved = std::move(driver);
    f.advance(1);
    EXPECT_EQ(testing::count_events(f, events::kTick), 4u) << "a moved guard keeps watching";
  }
  f.advance(2);
  EXPECT_EQ(testing::count_events(f, events::kTick), 4u) << "the last guard is gone";
}

// What the page sees when it is shown after a long time hidden (a slot end, several count
// refreshes, input, a failed upload in between) is what it would see had it watched all along.
TEST(Engine, TheFirstTickWhenWatchedAgainIsCurrent) {
  auto script = [](testing::EngineFixture& f) {
    f.sign_in_offline();
    {
      auto held = f.engine().lock_state();
      auto& policy = f.engine().state(held).policy.policy;
      policy.screenshots_per_slot = 0;  // capture moments are random: keep both runs alike
      policy.daily_limit_seconds = 7200;
    }
    EXPECT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(280);
    f.monitor().record_input(InputKind::Key, f.engine().now_seconds());
    f.rows(
        "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
        "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, failed, failed_at, last_error, "
        "created_at) VALUES ('old', 'u-ada', 'org-1', 'p1', 0, 600000, 600, 0, 600, 0, 0, 1, 5, 'Project archived', "
        "0)");
    f.advance(400);  // across the slot end at 10:10
  };
  testing::EngineFixture watched;
  const auto watching = watched.engine().listen_ticks();
  script(watched);
  testing::EngineFixture hidden;
  script(hidden);
  EXPECT_EQ(testing::count_events(hidden, events::kTick), 0u);

  auto shown = hidden.engine().listen_ticks();
  watched.host().clear_events();
  watched.advance(1);
  hidden.advance(1);
  const auto expected = tick_payloads(watched);
  const auto seen = tick_payloads(hidden);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], expected[0]);
  const auto snap = nlohmann::json::parse(seen[0]);
  EXPECT_EQ(snap["sync"]["failedIntervals"], 1);
  EXPECT_EQ(snap["sync"]["lastFailure"], "Project archived");
}

TEST(Engine, UnserialisablePayloadIsLoggedNotEmitted) {
  testing::EngineFixture f;
  log::Capture capture;
  f.engine().emit(events::kScreenshot, nlohmann::ordered_json{{"activeAppName", "\xff\xfe broken"}});
  EXPECT_TRUE(f.host().events().empty());
  ASSERT_EQ(capture.messages(std::string(log::kEngine)).size(), 1u);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kEngine, "cannot serialize vantore://screenshot: "));
}

TEST(Engine, WakeupsAreOnePermitEach) {
  testing::EngineFixture f;
  f.engine().request_upload();
  f.engine().request_upload();
  EXPECT_TRUE(f.engine().upload_wakeup().try_take());
  EXPECT_FALSE(f.engine().upload_wakeup().try_take());
  EXPECT_FALSE(f.engine().heartbeat_wakeup().try_take());
}

TEST(EngineDeathTest, TheStateIsReachedOnlyWithItsLockHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::EngineFixture f;
  std::mutex other;
  std::unique_lock wrong_mutex(other);
  EXPECT_DEATH(f.engine().state(wrong_mutex), "without holding the state lock");
  auto released = f.engine().lock_state();
  released.unlock();
  EXPECT_DEATH(f.engine().state(released), "without holding the state lock");
}

}  // namespace
}  // namespace vantore
