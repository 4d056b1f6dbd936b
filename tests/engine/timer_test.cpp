#include "engine/timer.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/events.h"
#include "engine/idle.h"
#include "engine/segment_policy.h"
#include "engine/tick_loop.h"
#include "engine_fixture.h"
#include "support/log.h"
#include "support/rfc3339.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;

using testing::k1000;
constexpr std::int64_t k1007_30 = k1000 + 450;

const char* kRowsSql =
    "SELECT started_at, ended_at, total_seconds, is_open, active_seconds, idle_seconds, activity_percentage, "
    "keystrokes_count, mouse_clicks_count, project_id, task_id, hold_until, held FROM local_intervals ORDER BY "
    "started_at";

struct SegmentRow {
  std::int64_t started, ended, total, open;
};

std::vector<SegmentRow> interval_rows(EngineFixture& f) {
  std::vector<SegmentRow> out;
  for (const auto& r : f.rows(kRowsSql))
    out.push_back({r["started_at"].get<std::int64_t>() / 1000, r["ended_at"].get<std::int64_t>() / 1000,
                   r["total_seconds"], r["is_open"]});
  return out;
}

TEST(Timer, StartAtSevenThirtyRollsOverAtTheSlotEndWithTheSameSession) {
  EngineFixture f(k1007_30 * 1000);
  f.sign_in_offline();
  const auto watching = f.engine().listen_ticks();
  auto started = start_timer(f.engine(), "p1", "t1");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["sessionStartedAt"], "2026-01-01T10:07:30.000Z");
  EXPECT_EQ(f.value("SELECT value FROM kv WHERE key = 'last_selection'"), R"({"projectId":"p1","taskId":"t1"})");

  f.monitor().record_input(InputKind::Key, k1007_30 + 10);
  f.monitor().record_input(InputKind::Click, k1007_30 + 10);
  f.advance(151);  // 10:10:01
  auto rows = interval_rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].started, k1007_30);
  EXPECT_EQ(rows[0].ended, k1000 + 600);
  EXPECT_EQ(rows[0].total, 150);
  EXPECT_EQ(rows[0].open, 0);
  EXPECT_EQ(rows[1].started, k1000 + 600);
  EXPECT_EQ(rows[1].open, 1);
  const auto first = f.rows(kRowsSql)[0];
  EXPECT_EQ(first["active_seconds"], 1);
  EXPECT_EQ(first["idle_seconds"], 149);
  EXPECT_EQ(first["activity_percentage"], 1);  // 1/150 = 0.67 % rounds to 1
  EXPECT_EQ(first["keystrokes_count"], 1);
  EXPECT_EQ(first["mouse_clicks_count"], 1);
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["sessionStartedAt"], "2026-01-01T10:07:30.000Z");
  EXPECT_EQ(snap["currentSlot"]["slotStartedAt"], "2026-01-01T10:10:00.000Z");
  EXPECT_EQ(snap["todayTotalSeconds"], 151);
  EXPECT_EQ(count_events(f, events::kTick), 151u) << "one tick event per pass";
}

TEST(Timer, StopWithinTheStartSecondLeavesNoRow) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  auto stopped = stop_timer(f.engine());
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["tracking"], false);
  EXPECT_TRUE(interval_rows(f).empty());
  EXPECT_TRUE(f.rows("SELECT * FROM local_interval_sites").empty());
  // A second stop is not an error.
  EXPECT_TRUE(stop_timer(f.engine()));
}

TEST(Timer, SegmentStartedExactlyAtASlotEndBelongsToTheNewSlot) {
  EngineFixture f((k1000 + 600) * 1000);
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  EXPECT_EQ(f.snapshot()["currentSlot"]["slotStartedAt"], "2026-01-01T10:10:00.000Z");
}

TEST(Timer, TwoHourSuspendIsInNoRow) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(40);
  log::Capture capture;
  f.host().advance_ms(7200 * 1000);  // asleep: no ticks
  f.advance(1);
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kEngine, "suspend of 7201s detected; time asleep is not tracked"));
  auto rows = interval_rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended, k1000 + 40);
  EXPECT_EQ(rows[0].open, 0);
  EXPECT_EQ(rows[1].started, k1000 + 40 + 7201);
  EXPECT_EQ(f.snapshot()["sessionStartedAt"], "2026-01-01T10:00:00.000Z");
}

TEST(Timer, ClockSetForwardAnHourIsCutAndASmallCorrectionIsNot) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(20);
  f.host().wall_jump_ms(30 * 1000);  // a correction inside the tolerance
  f.advance(1);
  EXPECT_EQ(interval_rows(f).size(), 1u);

  log::Capture capture;
  f.host().wall_jump_ms(3600 * 1000);
  f.advance(1);
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kEngine, "wall clock moved by 3600s; segment closed and reopened"));
  auto rows = interval_rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended, k1000 + 52);  // the old clock's time: 20 + 30 + 1 + 1
  EXPECT_EQ(rows[1].started, k1000 + 52 + 3600);
}

TEST(Timer, ClosedRowWaitsForThePossibleIdleGracePeriod) {
  EngineFixture f((k1000 + 400) * 1000);
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.monitor().record_input(InputKind::Key, k1000 + 538);  // then 62 s without input to the slot end
  f.advance(200);
  const auto first = f.rows(kRowsSql)[0];
  EXPECT_EQ(first["hold_until"], k1000 + 538 + 305);
  EXPECT_EQ(first["held"], 0);
  auto held = f.engine().lock_state();
  EXPECT_TRUE(f.engine().state(held).idle.hold);
}

TEST(Timer, SwitchKeepsTheSessionAndSameSelectionWritesNothing) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", "t1"));
  f.advance(30);
  ASSERT_TRUE(switch_task(f.engine(), "p1", "t1"));
  EXPECT_EQ(interval_rows(f).size(), 1u);
  auto switched = start_timer(f.engine(), "p1", "t2");  // a start while tracking is a switch
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["taskId"], "t2");
  EXPECT_EQ((*switched)["sessionStartedAt"], "2026-01-01T10:00:00.000Z");
  auto rows = interval_rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].total, 30);
  EXPECT_EQ(rows[0].open, 0);
  EXPECT_EQ(switch_task(f.engine(), "p2", std::nullopt).value()["projectId"], "p2");
}

TEST(Timer, SwitchWithoutTaskWhenRequiredKeepsTracking) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", "t1"));
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).policy.policy.require_task = true;
  }
  auto refused = switch_task(f.engine(), "p2", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "TASK_REQUIRED");
  EXPECT_EQ(f.snapshot()["projectId"], "p1");
  EXPECT_TRUE(switch_task(f.engine(), "p9", "t9"));
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(switch_task(f.engine(), "p1", "t1").error().code, "NOT_TRACKING");
}

TEST(Timer, BreakAndResume) {
  EngineFixture f;
  f.sign_in_offline();
  EXPECT_EQ(take_break(f.engine()).error().code, "NOT_TRACKING");
  EXPECT_EQ(resume_break(f.engine()).error().message, "You are not on a break.");
  ASSERT_TRUE(start_timer(f.engine(), "p1", "t1"));
  f.advance(10);
  auto on_break = take_break(f.engine());
  ASSERT_TRUE(on_break);
  EXPECT_EQ((*on_break)["tracking"], false);
  EXPECT_EQ((*on_break)["onBreak"]["projectId"], "p1");
  EXPECT_EQ((*on_break)["onBreak"]["taskId"], "t1");
  EXPECT_EQ((*on_break)["onBreak"]["since"], "2026-01-01T10:00:10.000Z");
  EXPECT_FALSE(f.monitor().recording());
  f.advance(5);
  auto resumed = resume_break(f.engine());
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["tracking"], true);
  EXPECT_TRUE((*resumed)["onBreak"].is_null());
  EXPECT_EQ((*resumed)["sessionStartedAt"], "2026-01-01T10:00:15.000Z");
  // Break, then stop: the break is gone and nothing tracks.
  ASSERT_TRUE(take_break(f.engine()));
  auto stopped = stop_timer(f.engine());
  EXPECT_TRUE((*stopped)["onBreak"].is_null());
  EXPECT_EQ((*stopped)["tracking"], false);
}

TEST(Timer, StartChecksInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(EngineState&)> setup;
    std::optional<std::string> task;
    const char* code;
    const char* message;
  } cases[] = {
      {"suspended",
       [](EngineState& s) {
         s.suspension_reason = "403: ACCOUNT_SUSPENDED — Account suspended";
         s.policy.policy.tracking_enabled = false;
       },
       "t", "ACCOUNT_SUSPENDED", "Your Vantore account is suspended (403: ACCOUNT_SUSPENDED — Account suspended)."},
      {"update", [](EngineState& s) { s.policy.min_agent_version = "2.0.0"; }, "t", "UPDATE_REQUIRED",
       "This version of Vantore (1.3.0) is no longer supported by your organisation. Install version 2.0.0 or later "
       "to keep tracking."},
      {"disabled", [](EngineState& s) { s.policy.policy.tracking_enabled = false; }, "t", "TRACKING_DISABLED",
       "Time tracking is turned off for you. Ask your organisation's admin if you think this is a mistake."},
      {"never reached",
       [](EngineState& s) {
         s.policy.source = PolicySource::Defaults;
         s.policy.server_supported.reset();
       },
       "t", "POLICY_UNAVAILABLE",
       "Vantore needs to reach the server once to load what your organisation records. Check your connection and "
       "try again."},
      {"ack", [](EngineState& s) { s.policy.requires_acknowledgement = true; }, "t", "ACK_REQUIRED",
       "Review what Vantore records and accept it before starting the timer."},
      {"task", [](EngineState& s) { s.policy.policy.require_task = true; }, std::nullopt, "TASK_REQUIRED",
       "Your organisation requires a task. Choose a task before starting the timer."},
      {"idle", [](EngineState& s) { s.idle.idle = true; }, "t", "IDLE_PENDING",
       "Answer the idle question first: keep or discard the idle time."},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.sign_in_offline();
    {
      auto held = f.engine().lock_state();
      auto& state = f.engine().state(held);
      state.notice = Notice{"LIMIT_REACHED", "old", k1000, std::nullopt};
      c.setup(state);
    }
    auto refused = start_timer(f.engine(), "p1", c.task);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code, c.code) << c.name;
    EXPECT_EQ(refused.error().message, c.message) << c.name;
    EXPECT_EQ(f.snapshot()["notice"]["code"], "LIMIT_REACHED") << "a refusal keeps the notice: " << c.name;
    EXPECT_TRUE(interval_rows(f).empty()) << c.name;
  }
  EngineFixture signed_out;
  EXPECT_EQ(start_timer(signed_out.engine(), "p1", std::nullopt).error().message, "Please sign in first.");
}

TEST(Timer, CaptureCheckFailureRefusesWithItsSettingsLink) {
  EngineFixture f;
  f.sign_in_offline();
  f.host().set_screens_blank();
  auto refused = start_timer(f.engine(), "p1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SCREEN_CAPTURE_BLOCKED");
  EXPECT_EQ(refused.error().message,
            "Vantore received a blank screen (every captured pixel was black). Unlock the screen and make sure no "
            "screen-capture blocking or privacy software is active, then try again.");
  EXPECT_EQ(refused.error().settings_url, "ms-settings:privacy");
  EXPECT_EQ(check_screen_permission(f.engine()).error().code, "SCREEN_CAPTURE_BLOCKED");
  f.host().set_screens({{320, 180}, {200, 100}});
  EXPECT_EQ(check_screen_permission(f.engine()), 2u);
}

// A desktop that lets no program capture its screen (a Wayland desktop without screencopy or
// the portal's Screenshot): only a policy that takes screenshots needs the capture check.
TEST(Timer, ADesktopWithoutScreenCaptureStartsOnlyPoliciesWithoutScreenshots) {
  struct Case {
    bool offered;
    std::uint8_t screenshots;
    bool starts;
  };
  for (const Case c : {Case{false, 0, true}, Case{false, 3, false}, Case{true, 0, false}, Case{true, 3, false}}) {
    SCOPED_TRACE(::testing::Message() << "capture offered " << c.offered << ", screenshots "
                                      << static_cast<int>(c.screenshots));
    EngineFixture f;
    f.sign_in_offline();
    {
      auto held = f.engine().lock_state();
      auto& policy = f.engine().state(held).policy.policy;
      policy.screenshots_per_slot = c.screenshots;
      policy.screenshots_per_slot_min = std::min<std::uint8_t>(policy.screenshots_per_slot_min, c.screenshots);
    }
    f.host().set_screen_failure("the desktop offers no screen capture");
    f.host().set_screen_capture_offered(c.offered);
    auto started = start_timer(f.engine(), "p1", std::nullopt);
    EXPECT_EQ(bool(started), c.starts);
    if (!started) {
      EXPECT_EQ(started.error().code, "SCREEN_CAPTURE_BLOCKED");
    }
    EXPECT_EQ(interval_rows(f).size(), c.starts ? 1u : 0u);
    // The check itself still says what it found.
    EXPECT_EQ(check_screen_permission(f.engine()).error().code, "SCREEN_CAPTURE_BLOCKED");
  }
}

TEST(Timer, TwoOverlappingStartsOpenOneSegment) {
  EngineFixture f;
  f.sign_in_offline();
  f.host().set_capture_check_delay(std::chrono::milliseconds(200));
  auto first = std::async(std::launch::async, [&] { return start_timer(f.engine(), "p1", std::nullopt); });
  auto second = std::async(std::launch::async, [&] { return start_timer(f.engine(), "p1", std::nullopt); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(interval_rows(f).size(), 1u);
}

TEST(Timer, StartClearsTheNoticeAndTheBreak) {
  EngineFixture f;
  f.sign_in_offline();
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).notice = Notice{"IDLE_AUTO_STOP", "m", k1000, std::nullopt};
  }
  auto started = start_timer(f.engine(), "p1", std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_TRUE((*started)["notice"].is_null());
  EXPECT_TRUE(f.monitor().recording());
}

TEST(Timer, StopWithNoticeEmitsStoppedAndKeepsTheNotice) {
  EngineFixture f;
  f.sign_in_offline();
  {
    auto held = f.engine().lock_state();
    stop_with_notice(f.engine(), f.engine().state(held), Notice{"TRACKING_DISABLED", "off", k1000 + 600, std::nullopt});
  }
  const auto events = f.host().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "vantore://stopped");
  EXPECT_EQ(json::parse(events[0].payload_json),
            json::parse(R"({"code":"TRACKING_DISABLED","message":"off","at":"2026-01-01T10:10:00.000Z"})"));
  EXPECT_EQ(f.snapshot()["notice"]["code"], "TRACKING_DISABLED");
}

TEST(Timer, ADatabaseThatRefusesWritesDoesNotStopTracking) {
  EngineFixture f;
  f.sign_in_offline();
  const auto watching = f.engine().listen_ticks();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.rows("CREATE TRIGGER refuse BEFORE UPDATE ON local_intervals BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  log::Capture capture;
  f.advance(31);  // the save at 30 s fails
  EXPECT_TRUE(capture.contains(spdlog::level::err, log::kEngine, "tracking update failed: disk says no"));
  EXPECT_EQ(f.snapshot()["tracking"], true);
  EXPECT_EQ(count_events(f, events::kTick), 31u) << "the snapshot keeps flowing";
  f.rows("DROP TRIGGER refuse");
  f.advance(1);
  EXPECT_EQ(interval_rows(f)[0].total, 32) << "writing resumes";
}

TEST(Timer, ANextSegmentThatCannotOpenStopsWithANotice) {
  struct Route {
    const char* name;
    int before;  // seconds tracked before the route
    std::function<Result<json>(Engine&)> run;
    bool answers_error;
    const char* stopped_at;
  } routes[] = {
      {"a task switch", 30, [](Engine& e) { return switch_task(e, "p2", std::nullopt); }, true,
       "2026-01-01T10:00:30.000Z"},
      {"a discarded idle time", 301, [](Engine& e) { return resolve_idle(e, false); }, false,
       "2026-01-01T10:05:01.000Z"},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    EngineFixture f;
    f.sign_in_offline();
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(route.before);
    f.host().clear_events();
    // The running row can still be closed; no new row can be added.
    f.rows(
        "CREATE TRIGGER refuse BEFORE INSERT ON local_intervals WHEN NOT EXISTS (SELECT 1 FROM local_intervals "
        "WHERE interval_id = NEW.interval_id) BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const auto answer = route.run(f.engine());
    if (route.answers_error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, "LOCAL_DB_ERROR");
    } else {
      EXPECT_TRUE(answer);
    }

    const auto snap = f.snapshot();
    EXPECT_EQ(snap["tracking"], false);
    const json notice = {{"code", "LOCAL_DB_ERROR"}, {"message", "disk full"}, {"at", route.stopped_at}};
    EXPECT_EQ(snap["notice"], notice);
    const auto events = f.host().events();
    const auto stopped =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "vantore://stopped"; });
    ASSERT_NE(stopped, events.end());
    EXPECT_EQ(json::parse(stopped->payload_json), notice);
    EXPECT_FALSE(f.monitor().recording()) << "no input is counted for a stopped timer";
    EXPECT_EQ(f.value("SELECT COUNT(*) FROM local_intervals WHERE is_open = 1"), 0);
  }
}

TEST(SegmentPolicy, MostRestrictiveCombination) {
  AgentPolicy incoming;
  incoming.screenshot_blur = false;
  incoming.record_activity = true;
  incoming.capture_window_titles = false;
  incoming.app_tracking = AppTracking::AppsAndSites;
  incoming.site_detail = SiteDetail::FullUrl;
  incoming.screenshots_per_slot = 3;
  incoming.screenshots_per_slot_min = 3;
  incoming.private_apps = {"KeePass", "Vault"};
  incoming.tracking_enabled = false;
  AgentPolicy previous;
  previous.screenshot_blur = true;
  previous.record_activity = false;
  previous.app_tracking = AppTracking::Apps;
  previous.site_detail = SiteDetail::FullUrl;
  previous.screenshots_per_slot = 2;
  previous.screenshots_per_slot_min = 2;
  previous.private_apps = {"keepass", "Bank"};
  previous.idle_timeout_seconds = 900;
  const auto mix = most_restrictive({incoming, "new"}, {previous, "old"});
  EXPECT_TRUE(mix.policy.screenshot_blur);
  EXPECT_FALSE(mix.policy.record_activity);
  EXPECT_FALSE(mix.policy.capture_window_titles);
  EXPECT_EQ(mix.policy.app_tracking, AppTracking::Apps);
  EXPECT_EQ(mix.policy.site_detail, SiteDetail::FullUrl);
  EXPECT_EQ(mix.policy.screenshots_per_slot, 2);
  EXPECT_EQ(mix.policy.screenshots_per_slot_min, 2);
  EXPECT_EQ(mix.policy.private_apps, (std::vector<std::string>{"KeePass", "Vault", "Bank"}));
  EXPECT_FALSE(mix.policy.tracking_enabled) << "the new policy's own fields stay";
  EXPECT_EQ(mix.policy.idle_timeout_seconds, 300);
  EXPECT_EQ(mix.version, "old");
  // A new policy no looser than the old one is taken as it is, with its version.
  const auto same = most_restrictive({previous, "new"}, {incoming, "old"});
  EXPECT_EQ(most_restrictive({previous, "new"}, {previous, "old"}).version, "new");
  EXPECT_EQ(same.policy.app_tracking, AppTracking::Apps);
}

TEST(SegmentPolicy, UnacknowledgedPolicyReachesAContinuedTimerOnlyAsTheMix) {
  EngineFixture f;
  f.sign_in_offline();
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).policy.policy.screenshot_blur = true;
    f.engine().state(held).policy.policy.idle_timeout_seconds.reset();  // twenty quiet minutes stay work
  }
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  {
    auto held = f.engine().lock_state();
    auto& state = f.engine().state(held);
    state.policy.requires_acknowledgement = true;
    state.policy.version = "v2";
    state.policy.policy.screenshot_blur = false;   // looser: not taken before acknowledgement
    state.policy.policy.screenshots_per_slot = 1;  // stricter: taken at once
  }
  f.advance(600);  // roll over into the next slot
  auto snap = f.snapshot();
  EXPECT_EQ(snap["policy"]["applied"]["screenshotBlur"], true);
  EXPECT_EQ(snap["policy"]["applied"]["screenshotsPerSlot"], 1);
  EXPECT_EQ(snap["policy"]["appliedVersion"], "v1") << "not the new policy in every field";
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).policy.requires_acknowledgement = false;
  }
  f.advance(600);
  EXPECT_EQ(f.snapshot()["policy"]["applied"]["screenshotBlur"], false) << "acknowledged: taken as it is";
  EXPECT_EQ(f.snapshot()["policy"]["appliedVersion"], "v2");
}

}  // namespace
}  // namespace vantore
