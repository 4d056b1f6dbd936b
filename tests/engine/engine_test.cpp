#include <gtest/gtest.h>

#include <mutex>

#include "commands/events.h"
#include "engine/tick_loop.h"
#include "engine_fixture.h"
#include "support/log.h"

namespace vantore {
namespace {

TEST(Engine, TickEmitsTheSnapshotEverySecondWhetherTrackingOrNot) {
  testing::EngineFixture f;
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
