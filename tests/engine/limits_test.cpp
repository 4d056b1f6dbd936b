#include "engine/limits.h"

#include <gtest/gtest.h>

#include "engine/idle.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "support/rfc3339.h"
#include "sync/retry_policy.h"
#ifndef _WIN32
#include "time_zone_scope.h"
#endif

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;

using testing::k1000;

void set_policy(EngineFixture& f, std::function<void(AgentPolicy&)> change) {
  auto held = f.engine().lock_state();
  auto& policy = f.engine().state(held).policy.policy;
  policy.idle_timeout_seconds.reset();  // long quiet stretches stay work in these tests
  change(policy);
}

// A closed row of `seconds` for the signed-in employee that started at `start`.
void closed_row(EngineFixture& f, std::int64_t start, std::int64_t seconds, const std::string& id) {
  f.rows(
      "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
      "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at) VALUES ('" +
      id + "', 'u-ada', 'org-1', 'p0', " + std::to_string(start * 1000) + ", " +
      std::to_string((start + seconds) * 1000) + ", " + std::to_string(seconds) + ", 0, 0, 0, 0, 0)");
}

TEST(FormatHours, WholeHoursAndShortestDecimals) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{28800, "8 h"}, {27000, "7.5 h"}, {29700, "8.25 h"}, {1800, "0.5 h"},
               {3600, "1 h"},  {0, "0 h"},       {100, "0.03 h"},   {5000, "1.39 h"}};
  for (const auto& c : cases) EXPECT_EQ(format_hours(c.seconds), c.text) << c.seconds;
}

TEST(Limits, DailyLimitWarnsOnceAtNinetyPercentThenStopsAndRefusesAStart) {
  EngineFixture f;
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy& p) { p.daily_limit_seconds = 28800; });
  closed_row(f, k1000 - 30000, 25000, "earlier");  // 01:40 to 08:36:40 today
  tick_loop_start(f.engine());
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(919);
  EXPECT_TRUE(events_named(f, "vantore://limit-warning").empty());
  f.advance(1);  // used 25 920 s
  auto warnings = events_named(f, "vantore://limit-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], json::parse(R"({"kind":"DAILY","remainingS":2880})"));
  EXPECT_EQ(f.snapshot()["limit"]["warning"], true);
  EXPECT_EQ(f.snapshot()["limit"]["remainingSeconds"], 2880);

  f.advance(2880);  // used 28 800 s
  auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "LIMIT_REACHED");
  EXPECT_EQ(snap["notice"]["message"], "You reached your daily limit of 8 h. Time tracked until now was saved.");
  EXPECT_EQ(snap["limit"]["reached"], true);
  EXPECT_EQ(snap["limit"]["usedSeconds"], 28800);
  EXPECT_EQ(events_named(f, "vantore://limit-warning").size(), 1u) << "one warning per window";
  EXPECT_EQ(events_named(f, "vantore://stopped").size(), 1u);

  auto refused = start_timer(f.engine(), "p1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "LIMIT_REACHED");
  EXPECT_EQ(refused.error().message,
            "You reached your daily limit of 8 h. The timer can start again when the limit resets.");
  EXPECT_EQ(f.value("SELECT SUM(total_seconds) FROM local_intervals"), 28800);
}

TEST(Limits, HalfHoursInTheMessages) {
  EngineFixture f;
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy& p) { p.daily_limit_seconds = 27000; });
  closed_row(f, k1000 - 28000, 27000, "full");
  tick_loop_start(f.engine());
  auto refused = start_timer(f.engine(), "p1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "You reached your daily limit of 7.5 h. The timer can start again when the limit resets.");
}

TEST(Limits, TheLimitWithLessTimeLeftWinsAndTiesGoToTheOneFurtherOver) {
  struct Case {
    std::int64_t daily, weekly, closed_today, closed_earlier_this_week;
    LimitKind expected;
  } cases[] = {
      {28800, 144000, 1000, 140000, LimitKind::Weekly},  // 2 800 s left this week
      {28800, 144000, 27000, 1000, LimitKind::Daily},    // 1 800 s left today
      {3600, 7200, 4000, 4000, LimitKind::Weekly},       // both used up: the week is further over
      {3600, 7200, 4600, 0, LimitKind::Daily},           // both used up, the day further over
      {3600, 7600, 4000, 0, LimitKind::Daily},           // same remaining and same excess: the earlier one
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f.sign_in_offline();
    set_policy(f, [&](AgentPolicy& p) {
      p.daily_limit_seconds = c.daily;
      p.weekly_limit_seconds = c.weekly;
    });
    closed_row(f, k1000 - 36000, c.closed_today, "today");
    if (c.closed_earlier_this_week) closed_row(f, k1000 - 2 * 86400, c.closed_earlier_this_week, "tuesday");
    f.advance(5);  // counts refresh every fifth tick
    EXPECT_EQ(f.snapshot()["limit"]["kind"], to_string(c.expected)) << c.daily << "/" << c.weekly;
  }
}

TEST(Limits, AServerWeeklyStatusReplacesThePolicysWeeklyLimitButNotTheDaily) {
  EngineFixture f;
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy& p) {
    p.daily_limit_seconds = 28800;
    p.weekly_limit_seconds = 3600;  // would be reached if it were evaluated
  });
  {
    auto held = f.engine().lock_state();
    ServerLimitStatus status;
    status.kind = LimitKind::Weekly;
    status.limit_seconds = 144000;
    status.used_seconds = 100000;
    status.window_start = k1000 - 3 * 86400;
    status.window_end = k1000 + 4 * 86400;
    f.engine().state(held).limits.server = status;
  }
  auto started = start_timer(f.engine(), "p1", std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  f.advance(10);
  const auto limit = f.snapshot()["limit"];
  EXPECT_EQ(limit["kind"], "DAILY") << "28 790 s left today against 43 990 s on the server's week";
  {
    auto held = f.engine().lock_state();
    EXPECT_EQ(f.engine().state(held).limits.server->tracked_since_report, 9);
  }
}

TEST(Limits, ABudgetStopForAnotherProjectOnlyShowsThenStopsItsOwnProject) {
  EngineFixture f;
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy&) {});
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).limits.budget_stop_project_id = "p-budget";
  }
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(3);
  auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], true);
  EXPECT_EQ(snap["limit"]["budgetStopProjectId"], "p-budget");
  EXPECT_EQ(snap["limit"]["reached"], false);
  ASSERT_TRUE(switch_task(f.engine(), "p-budget", std::nullopt));
  f.advance(1);
  snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "BUDGET_EXHAUSTED");
  EXPECT_EQ(snap["notice"]["at"], "2026-01-01T10:00:04.000Z");
}

TEST(Limits, OrganisationChangesStopTheTimerAtTheSlotEnd) {
  EngineFixture f;
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy&) {});
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(240);  // 10:04
  set_policy(f, [](AgentPolicy& p) { p.tracking_enabled = false; });
  auto snap = f.snapshot();
  EXPECT_EQ(snap["pendingStop"]["code"], "TRACKING_DISABLED");
  EXPECT_EQ(snap["pendingStop"]["at"], "2026-01-01T10:10:00.000Z");
  EXPECT_EQ(snap["tracking"], true);
  f.advance(360);  // 10:10:00
  snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "TRACKING_DISABLED");
  EXPECT_EQ(snap["notice"]["at"], "2026-01-01T10:10:00.000Z");
  EXPECT_EQ(f.rows("SELECT total_seconds, is_open FROM local_intervals")[0],
            json::parse(R"({"total_seconds": 600, "is_open": 0})"));
}

TEST(Limits, ADelayedRollOverStopsAtTheSlotEndNotAtTheLateTick) {
  EngineFixture f((k1000 + 570) * 1000);  // 10:09:30
  f.sign_in_offline();
  set_policy(f, [](AgentPolicy&) {});
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  set_policy(f, [](AgentPolicy& p) { p.require_task = true; });
  f.host().advance_ms(50 * 1000);  // the tick loop was held up across 10:10:00
  tick_once(f.engine());
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "TASK_REQUIRED");
  EXPECT_EQ(snap["notice"]["message"],
            "Your organisation now requires a task. Choose a task and start the timer again.");
  EXPECT_EQ(snap["notice"]["at"], "2026-01-01T10:10:00.000Z");
  EXPECT_EQ(f.value("SELECT total_seconds FROM local_intervals"), 30);
}

TEST(Limits, ADiscardLowersTheUsedSecondsToWhatIsStillRecorded) {
  struct Case {
    const char* name;
    std::int64_t closed_before;  // a given-up row of today, seconds
    int tracked;                 // seconds until the limit of 700 s stops the timer
    std::function<Result<nlohmann::ordered_json>(Engine&)> discard;
    std::int64_t recorded_after;
  } cases[] = {
      // Idle from 10:00:01: the question opens at 10:05:00, the limit stops at 10:11:40.
      {"idle time discarded", 0, 700, [](Engine& e) { return resolve_idle(e, false); }, 1},
      {"given-up row discarded", 500, 200, [](Engine& e) { return sync::resolve_failed(e, false); }, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.sign_in_offline();
    set_policy(f, [](AgentPolicy& p) {
      p.daily_limit_seconds = 700;
      p.idle_timeout_seconds = 300;
    });
    if (c.closed_before) {
      closed_row(f, k1000 - 3600, c.closed_before, "given-up");
      f.rows("UPDATE local_intervals SET failed = 1 WHERE interval_id = 'given-up'");
    }
    tick_loop_start(f.engine());
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(c.tracked);
    ASSERT_EQ(f.snapshot()["notice"]["code"], "LIMIT_REACHED");
    EXPECT_EQ(f.snapshot()["limit"]["usedSeconds"], 700);

    auto answered = c.discard(f.engine());
    ASSERT_TRUE(answered) << answered.error().message;
    const auto snap = f.snapshot();
    EXPECT_EQ(snap["todayTotalSeconds"], c.recorded_after);
    EXPECT_EQ(snap["limit"]["usedSeconds"], c.recorded_after);
    EXPECT_EQ(snap["limit"]["reached"], false);
    auto restarted = start_timer(f.engine(), "p1", std::nullopt);
    EXPECT_TRUE(restarted) << restarted.error().message;
  }
}

TEST(Limits, DismissNotice) {
  EngineFixture f;
  f.sign_in_offline();
  EXPECT_TRUE((*dismiss_notice(f.engine()))["notice"].is_null());
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).notice = Notice{"LIMIT_REACHED", "m", k1000, std::nullopt};
  }
  EXPECT_TRUE((*dismiss_notice(f.engine()))["notice"].is_null());
}

// Named time zones through TZ: the Windows C run-time knows only the system's own zone.
#ifndef _WIN32
using testing::TimeZoneScope;

TEST(LimitWindows, LocalDaysAndMondayWeeksAcrossClockChanges) {
  struct Case {
    const char* zone;
    const char* now;
    const char* day_start;
    const char* day_end;
    const char* week_start;
    const char* week_end;
  } cases[] = {
      {"UTC", "2026-01-01T10:00:00Z", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "2025-12-29T00:00:00Z",
       "2026-01-05T00:00:00Z"},
      // A Sunday belongs to the week that began on the Monday before.
      {"Europe/Berlin", "2026-03-29T12:00:00Z", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z", "2026-03-22T23:00:00Z",
       "2026-03-29T22:00:00Z"},
      {"Europe/Berlin", "2026-10-26T08:00:00Z", "2026-10-25T23:00:00Z", "2026-10-26T23:00:00Z", "2026-10-25T23:00:00Z",
       "2026-11-01T23:00:00Z"},
      // Havana skipped midnight on Sunday 2019-03-10: that day starts at its first local time, 01:00.
      {"America/Havana", "2019-03-10T12:00:00Z", "2019-03-10T05:00:00Z", "2019-03-11T04:00:00Z", "2019-03-04T05:00:00Z",
       "2019-03-11T04:00:00Z"},
  };
  for (const auto& c : cases) {
    TimeZoneScope zone(c.zone);
    const auto w = limit_windows(*parse_rfc3339_ms(c.now) / 1000);
    EXPECT_EQ(format_rfc3339_seconds(w.day_start), format_rfc3339_ms(*parse_rfc3339_ms(c.day_start))) << c.now;
    EXPECT_EQ(format_rfc3339_seconds(w.day_end), format_rfc3339_ms(*parse_rfc3339_ms(c.day_end))) << c.now;
    EXPECT_EQ(format_rfc3339_seconds(w.week_start), format_rfc3339_ms(*parse_rfc3339_ms(c.week_start))) << c.now;
    EXPECT_EQ(format_rfc3339_seconds(w.week_end), format_rfc3339_ms(*parse_rfc3339_ms(c.week_end))) << c.now;
  }
}

#endif

}  // namespace
}  // namespace vantore
