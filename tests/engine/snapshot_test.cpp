#include <gtest/gtest.h>

#include "build_platform.h"
#include "engine_fixture.h"
#include "support/app_identity.h"

namespace vantore {
namespace {

using testing::EngineFixture;
using testing::keys_of;

// 10:00:00 + 450 s = 10:07:30 UTC on 2026-01-01.
constexpr std::int64_t kStart = testing::kDefaultStartMs / 1000;

Segment segment_at(std::int64_t started_at) {
  Segment s;
  s.interval_id = "11111111-1111-4111-8111-111111111111";
  s.project_id = "p1";
  s.started_at = started_at;
  s.slot = started_at / 600;
  s.session_started_at = started_at;
  s.policy_version = "v7";
  return s;
}

TEST(Snapshot, SignedOutHasEveryKeyInOrderWithNulls) {
  EngineFixture f;
  const auto snap = f.engine().snapshot();
  EXPECT_EQ(keys_of(snap), (std::vector<std::string>{"signedIn",
                                                     "user",
                                                     "apiBase",
                                                     "tracking",
                                                     "projectId",
                                                     "taskId",
                                                     "sessionStartedAt",
                                                     "elapsedSessionSeconds",
                                                     "todayTotalSeconds",
                                                     "currentSlot",
                                                     "idle",
                                                     "sync",
                                                     "lastScreenshot",
                                                     "inputMonitoring",
                                                     "siteRecording",
                                                     "platform",
                                                     "agentVersion",
                                                     "policy",
                                                     "notice",
                                                     "pendingStop",
                                                     "storage",
                                                     "onBreak",
                                                     "deviceLink",
                                                     "note",
                                                     "trackingElsewhere",
                                                     "autostart",
                                                     "update",
                                                     "deviceSession",
                                                     "limit"}));
  for (const char* key :
       {"user", "apiBase", "projectId", "taskId", "sessionStartedAt", "currentSlot", "idle", "onBreak", "note",
        "pendingStop", "notice", "lastScreenshot", "deviceLink", "trackingElsewhere", "limit"})
    EXPECT_TRUE(snap[key].is_null()) << key;
  EXPECT_EQ(snap["signedIn"], false);
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["deviceSession"], false);
  EXPECT_EQ(snap["elapsedSessionSeconds"], 0);
  EXPECT_EQ(snap["platform"], testing::kExpectedPlatform);
  EXPECT_EQ(snap["agentVersion"], "1.3.0");
  EXPECT_EQ(keys_of(snap["sync"]),
            (std::vector<std::string>{"online", "syncing", "authExpired", "lastSyncAt", "lastError", "queuedIntervals",
                                      "queuedScreenshots", "heldIntervals", "failingIntervals", "failedIntervals",
                                      "lastFailure", "clockDriftSeconds", "clockDriftFlagged"}));
  EXPECT_EQ(keys_of(snap["policy"]),
            (std::vector<std::string>{"policy", "version", "applied", "appliedVersion", "requiresAcknowledgement",
                                      "acknowledgedVersion", "updateRequired", "minAgentVersion", "source",
                                      "serverSupported"}));
  EXPECT_EQ(snap["policy"]["source"], "DEFAULTS");
  EXPECT_TRUE(snap["policy"]["serverSupported"].is_null());
  EXPECT_EQ(keys_of(snap["storage"]),
            (std::vector<std::string>{"capturingPaused", "reason", "message", "queuedBytes"}));
  EXPECT_EQ(keys_of(snap["update"]), (std::vector<std::string>{"available", "deferred", "installing", "error"}));
  EXPECT_EQ(keys_of(snap["inputMonitoring"]), (std::vector<std::string>{"available", "error"}));
  EXPECT_EQ(keys_of(snap["siteRecording"]), (std::vector<std::string>{"available", "error", "info"}));
  EXPECT_EQ(snap["autostart"], false);
}

TEST(Snapshot, SignedInShowsTheUserInOrder) {
  EngineFixture f;
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).session = Session{
        "https://vantore.example", "tok", "2026-01-02T00:00:00Z",
        AuthUser{"u1", "o1", "Org", "Ada", "ada@example.com", "EMPLOYEE", "ACTIVE", "Europe/Berlin"}, "dev-row"};
  }
  const auto snap = f.engine().snapshot();
  EXPECT_EQ(snap["signedIn"], true);
  EXPECT_EQ(snap["deviceSession"], true);
  EXPECT_EQ(snap["apiBase"], "https://vantore.example");
  EXPECT_EQ(keys_of(snap["user"]), (std::vector<std::string>{"id", "organizationId", "organizationName", "name",
                                                             "email", "role", "status", "timezone"}));
  EXPECT_EQ(snap.dump().find("tok"), std::string::npos) << "the access token never reaches the page";
}

TEST(Snapshot, CurrentSlotFromTheFirstSecondToPastTheSlotEnd) {
  EngineFixture f(1767262050000);  // 10:07:30
  f.monitor().set_recording(true);
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).segment = segment_at(kStart + 450);
  }
  auto slot = f.snapshot()["currentSlot"];
  EXPECT_EQ(keys_of(f.engine().snapshot()["currentSlot"]),
            (std::vector<std::string>{"slotStartedAt", "segmentSeconds", "activeSeconds", "activityPercentage",
                                      "keystrokesCount", "mouseClicksCount", "activityTracked"}));
  EXPECT_EQ(slot["slotStartedAt"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(slot["segmentSeconds"], 0);
  EXPECT_EQ(slot["activityPercentage"], 0);

  // 3 seconds with input out of 8: 37.5 % rounds half away from zero to 38.
  for (int second : {0, 1, 5}) f.monitor().record_input(InputKind::Key, kStart + 450 + second);
  f.monitor().record_input(InputKind::Click, kStart + 450 + 5);
  f.host().advance_ms(8000);
  slot = f.snapshot()["currentSlot"];
  EXPECT_EQ(slot["segmentSeconds"], 8);
  EXPECT_EQ(slot["activeSeconds"], 3);
  EXPECT_EQ(slot["activityPercentage"], 38);
  EXPECT_EQ(slot["keystrokesCount"], 3);
  EXPECT_EQ(slot["mouseClicksCount"], 1);
  EXPECT_EQ(slot["activityTracked"], true);
  EXPECT_EQ(f.snapshot()["todayTotalSeconds"], 8);

  // A tick after the slot end that has not rolled over yet: capped at the slot end.
  f.host().advance_ms(200'000);
  slot = f.snapshot()["currentSlot"];
  EXPECT_EQ(slot["segmentSeconds"], 150);
  EXPECT_EQ(f.snapshot()["elapsedSessionSeconds"], 208);
  EXPECT_EQ(f.snapshot()["policy"]["appliedVersion"], "v7");
  EXPECT_TRUE(f.snapshot()["policy"]["applied"].is_object());
}

TEST(Snapshot, ActivityNotRecordedShowsZeros) {
  EngineFixture f(1767262050000);
  f.monitor().set_recording(true);
  {
    auto held = f.engine().lock_state();
    auto segment = segment_at(kStart + 450);
    segment.policy.record_activity = false;
    f.engine().state(held).segment = segment;
  }
  f.monitor().record_input(InputKind::Key, kStart + 451);
  f.host().advance_ms(10'000);
  const auto slot = f.snapshot()["currentSlot"];
  EXPECT_EQ(slot["activeSeconds"], 0);
  EXPECT_EQ(slot["keystrokesCount"], 0);
  EXPECT_EQ(slot["activityPercentage"], 0);
  EXPECT_EQ(slot["activityTracked"], false);
}

TEST(Snapshot, WallClockSetBackGivesNegativeElapsedAndNoNegativeIdle) {
  EngineFixture f;
  {
    auto held = f.engine().lock_state();
    auto& state = f.engine().state(held);
    state.segment = segment_at(kStart);
    state.idle = IdleState{true, kStart, kStart + 900, false};
  }
  f.host().wall_jump_ms(-60'000);
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["elapsedSessionSeconds"], -60);
  EXPECT_EQ(snap["idle"]["idleSeconds"], 0);
  EXPECT_EQ(snap["idle"]["autoStopAt"], "2026-01-01T10:15:00.000Z");
  EXPECT_EQ(snap["currentSlot"]["segmentSeconds"], 0);
}

TEST(Snapshot, NoticeHasSettingsUrlOnlyWhenPresent) {
  EXPECT_EQ(keys_of(to_json(Notice{"IDLE_AUTO_STOP", "m", kStart, std::nullopt})),
            (std::vector<std::string>{"code", "message", "at"}));
  const auto with_link = to_json(Notice{"SCREEN_CAPTURE_BLOCKED", "m", kStart, "ms-settings:privacy"});
  EXPECT_EQ(keys_of(with_link), (std::vector<std::string>{"code", "message", "at", "settingsUrl"}));
  EXPECT_EQ(with_link["at"], "2026-01-01T10:00:00.000Z");
}

TEST(Snapshot, LimitBlock) {
  EngineFixture f;
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).limits.budget_stop_project_id = "other-project";
  }
  auto limit = f.snapshot()["limit"];
  EXPECT_EQ(keys_of(f.engine().snapshot()["limit"]),
            (std::vector<std::string>{"kind", "limitSeconds", "usedSeconds", "remainingSeconds", "warning", "reached",
                                      "budgetStopProjectId"}));
  EXPECT_TRUE(limit["kind"].is_null());
  EXPECT_TRUE(limit["remainingSeconds"].is_null());
  EXPECT_EQ(limit["reached"], false);
  EXPECT_EQ(limit["budgetStopProjectId"], "other-project");

  struct Case {
    std::int64_t limit, used, remaining;
    bool warning, reached;
  } cases[] = {{28800, 25919, 2881, false, false},
               {28800, 25920, 2880, true, false},
               {28800, 28800, 0, true, true},
               {28800, 30000, 0, true, true}};
  for (const auto& c : cases) {
    {
      auto held = f.engine().lock_state();
      f.engine().state(held).limits.evaluated = EvaluatedLimit{LimitKind::Daily, c.limit, c.used};
    }
    limit = f.snapshot()["limit"];
    EXPECT_EQ(limit["kind"], "DAILY");
    EXPECT_EQ(limit["remainingSeconds"], c.remaining) << c.used;
    EXPECT_EQ(limit["warning"], c.warning) << c.used;
    EXPECT_EQ(limit["reached"], c.reached) << c.used;
  }
}

TEST(Snapshot, AutostartUnknownIsNull) {
  EngineFixture f;
  f.host().set_autostart_state(std::nullopt);
  EXPECT_TRUE(f.snapshot()["autostart"].is_null());
  f.host().set_autostart_state(true);
  EXPECT_EQ(f.snapshot()["autostart"], true);
}

// What the tray reads every second: the whole snapshot of the same instant, but for the one
// setting that is asked of the system.
TEST(Snapshot, StateSnapshotIsTheSnapshotWithoutTheAutostartSetting) {
  EngineFixture f(1767262050000);
  f.host().set_autostart_state(true);
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).segment = segment_at(kStart + 450);
  }
  f.host().advance_ms(8000);
  auto full = f.engine().snapshot();
  const auto state = f.engine().state_snapshot();
  EXPECT_EQ(full["autostart"], true);
  EXPECT_TRUE(state["autostart"].is_null());
  EXPECT_EQ(state["elapsedSessionSeconds"], 8);
  full["autostart"] = nullptr;
  EXPECT_EQ(state, full);
}

}  // namespace
}  // namespace vantore
