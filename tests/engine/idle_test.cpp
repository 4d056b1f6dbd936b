#include "engine/idle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/timer.h"
#include "engine_fixture.h"
#include "support/rfc3339.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;

using testing::k1000;

struct IdleRow {
  std::int64_t started, ended, total, active, kept, held;
};
std::vector<IdleRow> rows_of(EngineFixture& f) {
  std::vector<IdleRow> out;
  for (const auto& r : f.rows("SELECT started_at, ended_at, total_seconds, active_seconds, kept_idle_seconds, held "
                              "FROM local_intervals ORDER BY started_at"))
    out.push_back({r["started_at"].get<std::int64_t>() / 1000 - k1000, r["ended_at"].get<std::int64_t>() / 1000 - k1000,
                   r["total_seconds"], r["active_seconds"], r["kept_idle_seconds"], r["held"]});
  return out;
}

void set_idle_timeout(EngineFixture& f, std::optional<std::int64_t> seconds) {
  auto held = f.engine().lock_state();
  f.engine().state(held).policy.policy.idle_timeout_seconds = seconds;
}

// Input now, then `seconds` more seconds of ticks; `times` rounds of it.
void work(EngineFixture& f, int times, int seconds, InputKind kind = InputKind::Key) {
  for (int i = 0; i < times; ++i) {
    f.monitor().record_input(kind, f.engine().now_seconds());
    f.advance(seconds);
  }
}

std::int64_t recorded_seconds(EngineFixture& f) {
  return f.value("SELECT COALESCE(SUM(total_seconds), 0) FROM local_intervals");
}

TEST(IdleAcrossSleep, WakingUpNeverOpensTheQuestionAndTheWorkAfterItStays) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  work(f, 4, 10);                    // 40 s with input
  f.host().advance_ms(7200 * 1000);  // the lid is closed: no ticks
  f.advance(1);
  EXPECT_TRUE(f.snapshot()["idle"].is_null()) << "a sleep is not idle time";
  work(f, 40, 30);  // twenty minutes of work after waking, past any answer window
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], true);
  EXPECT_TRUE(snap["notice"].is_null());
  EXPECT_TRUE(events_named(f, "vantore://idle").empty());
  ASSERT_TRUE(stop_timer(f.engine()));
  const auto rows = rows_of(f);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended, 40);
  EXPECT_EQ(rows[1].started, 40 + 7201) << "time asleep is in no row";
  EXPECT_EQ(recorded_seconds(f), 40 + 1200);
}

TEST(IdleAcrossSleep, SettingTheClockBackWhileWorkingOpensNoQuestion) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  work(f, 120, 10, InputKind::Motion);  // twenty minutes of pointer movement
  f.host().wall_jump_ms(-600 * 1000);
  f.monitor().record_input(InputKind::Motion, f.engine().now_seconds());
  f.advance(1);
  EXPECT_TRUE(f.snapshot()["idle"].is_null());
  work(f, 60, 10, InputKind::Motion);  // ten more minutes: no question, no auto-stop
  EXPECT_EQ(f.snapshot()["tracking"], true);
  EXPECT_TRUE(events_named(f, "vantore://idle").empty());
}

TEST(IdleAcrossSleep, AClockJumpClosesAnOpenQuestionAndDiscardsItsIdleTime) {
  for (const std::int64_t jump : {std::int64_t{-600}, std::int64_t{3600}}) {
    SCOPED_TRACE(jump);
    EngineFixture f;
    f.sign_in_offline();
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(40);
    work(f, 1, 380);  // input at 10:00:40; the question opens at 10:05:40 with idleSince 10:00:41
    ASSERT_FALSE(f.snapshot()["idle"].is_null());
    f.host().wall_jump_ms(jump * 1000);
    f.advance(1);
    const std::int64_t reopened = 421 + jump;
    const auto snap = f.snapshot();
    EXPECT_TRUE(snap["idle"].is_null());
    EXPECT_EQ(snap["tracking"], true);
    const auto closed = f.rows("SELECT started_at, ended_at FROM local_intervals WHERE is_open = 0");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["started_at"], k1000 * 1000);
    EXPECT_EQ(closed[0]["ended_at"], (k1000 + 41) * 1000) << "the idle time is gone";
    const auto open = f.rows("SELECT started_at FROM local_intervals WHERE is_open = 1");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["started_at"], (k1000 + reopened) * 1000);
    EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE held = 1 OR hold_until IS NOT NULL").empty());
    // Nobody there: a new question counts from the jump (never from before the session's start).
    f.advance(300);
    const auto idle = f.snapshot()["idle"];
    ASSERT_FALSE(idle.is_null());
    EXPECT_EQ(idle["idleSince"], format_rfc3339_seconds(k1000 + std::max<std::int64_t>(reopened + 1, 0)));
  }
}

TEST(Idle, DiscardRemovesEveryScreenshotFromTheIdleStartAlsoOfTheRowCutThere) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  {
    auto held = f.engine().lock_state();
    auto& plan = f.engine().state(held).screenshot_plan;
    ASSERT_TRUE(plan);
    plan->times = {(k1000 + 20) * 1000, (k1000 + 120) * 1000, (k1000 + 180) * 1000};
  }
  work(f, 1, 30);
  work(f, 1, 30);  // last input at 10:00:30, so the idle time starts at 10:00:31
  f.advance(340);  // the question opens at 10:05:30
  ASSERT_FALSE(f.snapshot()["idle"].is_null());
  std::vector<std::string> files;
  for (const auto& r : f.rows("SELECT file_path FROM local_screenshots ORDER BY captured_at"))
    files.push_back(r["file_path"]);
  ASSERT_EQ(files.size(), 3u);
  ASSERT_TRUE(resolve_idle(f.engine(), false));
  const auto rows = rows_of(f);
  EXPECT_EQ(rows[0].ended, 31);
  const auto left = f.rows("SELECT captured_at FROM local_screenshots");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["captured_at"], (k1000 + 20) * 1000) << "the screenshot before the idle start stays";
  EXPECT_TRUE(std::filesystem::exists(files[0]));
  EXPECT_FALSE(std::filesystem::exists(files[1]));
  EXPECT_FALSE(std::filesystem::exists(files[2]));
}

TEST(Idle, AHoldThatFailedIsRetriedWhileTheQuestionIsOpen) {
  EngineFixture f((k1000 + 420) * 1000);  // 10:07:00
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(170);
  work(f, 1, 299);  // input at 10:09:50; the row closes at 10:10:00 without a hold; question at 10:14:50
  f.rows(
      "CREATE TRIGGER refuse_hold BEFORE UPDATE OF held ON local_intervals WHEN NEW.held = 1 "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  f.advance(1);
  ASSERT_FALSE(f.snapshot()["idle"].is_null());
  EXPECT_EQ(rows_of(f)[0].held, 0) << "the hold failed";
  f.rows("DROP TRIGGER refuse_hold");
  f.advance(1);
  EXPECT_EQ(rows_of(f)[0].held, 1) << "and was placed on the next tick";
}

TEST(Idle, AnAnswerThatCannotBeWrittenKeepsTheQuestion) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "discard");
    EngineFixture f;
    f.sign_in_offline();
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(40);
    work(f, 1, 360);  // idle from 10:00:41, question at 10:05:40, now 10:06:40
    f.rows("CREATE TRIGGER refuse BEFORE UPDATE ON local_intervals BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    auto failed = resolve_idle(f.engine(), keep);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "LOCAL_DB_ERROR");
    EXPECT_FALSE(f.snapshot()["idle"].is_null()) << "the question stays until its writes commit";
    f.rows("DROP TRIGGER refuse");
    auto answered = resolve_idle(f.engine(), keep);
    ASSERT_TRUE(answered);
    EXPECT_TRUE((*answered)["idle"].is_null());
    EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE held = 1").empty());
    const auto rows = rows_of(f);
    if (keep) {
      auto held = f.engine().lock_state();
      EXPECT_EQ(f.engine().state(held).segment->kept_idle_seconds, 400 - 41) << "credited once";
    } else {
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0].ended, 41);
      EXPECT_EQ(rows[1].started, 400);
    }
  }
}

TEST(Idle, AnAutoStopThatCannotBeWrittenIsRetried) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(40);
  work(f, 1, 890);  // question at 10:05:40, auto-stop due at 10:15:40; now 10:15:30
  f.rows("CREATE TRIGGER refuse BEFORE UPDATE ON local_intervals BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  f.advance(15);
  EXPECT_EQ(f.snapshot()["tracking"], true) << "the stop could not be written";
  EXPECT_FALSE(f.snapshot()["idle"].is_null());
  f.rows("DROP TRIGGER refuse");
  f.advance(1);
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "IDLE_AUTO_STOP");
  EXPECT_TRUE(snap["idle"].is_null());
  const auto rows = rows_of(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ended, 41);
  EXPECT_EQ(rows[0].held, 0);
}

TEST(Idle, FiveMinuteTimeoutOpensTheQuestionWithATenMinuteAnswerWindow) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(299);
  EXPECT_TRUE(f.snapshot()["idle"].is_null());
  f.advance(1);  // 10:05:00
  const auto idle = f.snapshot()["idle"];
  ASSERT_FALSE(idle.is_null());
  EXPECT_EQ(idle["idleSince"], "2026-01-01T10:00:01.000Z");
  EXPECT_EQ(idle["idleSeconds"], 299);
  EXPECT_EQ(idle["autoStopAt"], "2026-01-01T10:15:00.000Z");
  const auto sent = events_named(f, "vantore://idle");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"idleSince":"2026-01-01T10:00:01.000Z","idleSeconds":299,
                                      "autoStopAt":"2026-01-01T10:15:00.000Z"})"));
  EXPECT_EQ(rows_of(f)[0].held, 1) << "the open row may hold idle time";
  f.monitor().record_input(InputKind::Key, k1000 + 301);
  f.advance(5);
  EXPECT_FALSE(f.snapshot()["idle"].is_null()) << "input alone does not answer the question";
  EXPECT_EQ(events_named(f, "vantore://idle").size(), 1u);
}

TEST(Idle, LongTimeoutGivesItsOwnAnswerWindow) {
  EngineFixture f;
  f.sign_in_offline();
  set_idle_timeout(f, 900);
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(900);
  EXPECT_EQ(f.snapshot()["idle"]["autoStopAt"], "2026-01-01T10:30:00.000Z");
}

TEST(Idle, NoTimeoutMeansNeverIdleAndNoHolds) {
  EngineFixture f;
  f.sign_in_offline();
  set_idle_timeout(f, std::nullopt);
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(1300);
  EXPECT_TRUE(f.snapshot()["idle"].is_null());
  EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE held = 1 OR hold_until IS NOT NULL").empty());
}

// A desktop that reports no input (a Wayland session without idle notifications): silence
// is neither idle time nor measured inactivity.
TEST(Idle, ADesktopWithoutInputNeverOpensTheQuestionAndRecordsActivityAsNotTracked) {
  EngineFixture f;
  f.sign_in_offline();
  f.monitor().report_no_input("no input from this desktop");
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(1300);
  const auto snap = f.snapshot();
  EXPECT_TRUE(snap["idle"].is_null());
  EXPECT_EQ(snap["tracking"], true);
  EXPECT_EQ(snap["currentSlot"]["activityTracked"], false);
  EXPECT_TRUE(events_named(f, "vantore://idle").empty());
  EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE held = 1 OR hold_until IS NOT NULL").empty());
  EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE activity_tracked = 1").empty());
  EXPECT_FALSE(f.rows("SELECT 1 FROM local_intervals WHERE activity_tracked = 0").empty());
}

TEST(Idle, NobodyAnswersStopsTheTimerAndDropsTheIdleTime) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.monitor().record_input(InputKind::Key, k1000 + 100);
  f.advance(1200);  // idle from 10:01:41, question at 10:06:40, auto-stop at 10:16:40
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "IDLE_AUTO_STOP");
  EXPECT_EQ(snap["notice"]["message"], "The timer stopped after no activity. The idle time was not recorded.");
  EXPECT_EQ(snap["notice"]["at"], "2026-01-01T10:01:41.000Z");
  EXPECT_TRUE(snap["idle"].is_null());
  const auto stopped = events_named(f, "vantore://stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["code"], "IDLE_AUTO_STOP");
  const auto rows = rows_of(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ended, 101) << "nothing recorded after the idle start";
  EXPECT_EQ(rows[0].held, 0);
  EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE ended_at > " + std::to_string((k1000 + 101) * 1000)).empty());
}

TEST(Idle, KeepAcrossASlotEndCreditsEachRowWithItsOverlap) {
  EngineFixture f((k1000 + 200) * 1000);  // 10:03:20
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(720);  // idle from 10:03:21; slot end at 10:10:00; now 10:15:20
  ASSERT_FALSE(f.snapshot()["idle"].is_null());
  auto kept = resolve_idle(f.engine(), true);
  ASSERT_TRUE(kept);
  EXPECT_TRUE((*kept)["idle"].is_null());
  EXPECT_EQ((*kept)["tracking"], true);
  auto rows = rows_of(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].total, 400);
  EXPECT_EQ(rows[0].kept, 399) << "overlap 10:03:21 to 10:10:00";
  EXPECT_EQ(rows[0].held, 0);
  {
    auto held = f.engine().lock_state();
    EXPECT_EQ(f.engine().state(held).segment->kept_idle_seconds, 320) << "the open segment gets the rest";
  }
  EXPECT_EQ(f.monitor().last_input(), k1000 + 920);
  f.advance(30);
  EXPECT_EQ(rows_of(f)[1].kept, 320);
}

TEST(Idle, DiscardWhileTrackingCutsAtTheIdleStartAndRestartsNow) {
  EngineFixture f((k1000 + 200) * 1000);
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", "t1"));
  f.monitor().record_input(InputKind::Key, k1000 + 250);
  f.advance(720);  // idle from 10:04:11, slot end 10:10:00, now 10:15:20
  auto dropped = resolve_idle(f.engine(), false);
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["tracking"], true);
  EXPECT_EQ((*dropped)["sessionStartedAt"], "2026-01-01T10:03:20.000Z");
  EXPECT_EQ((*dropped)["taskId"], "t1");
  auto rows = rows_of(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].started, 200);
  EXPECT_EQ(rows[0].ended, 251) << "the row covering the idle start ends there";
  EXPECT_EQ(rows[0].total, 51);
  EXPECT_EQ(rows[0].active, 1);
  EXPECT_EQ(rows[1].started, 920) << "a new row starts at the answer";
  EXPECT_TRUE(f.rows("SELECT 1 FROM local_intervals WHERE held = 1 OR hold_until IS NOT NULL").empty());
}

TEST(Idle, AnsweringWithoutAQuestionReturnsTheSnapshot) {
  EngineFixture f;
  f.sign_in_offline();
  auto answer = resolve_idle(f.engine(), false);
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["idle"].is_null());
}

TEST(Idle, StopKeepsTheQuestionAndBreakIsRefused) {
  EngineFixture f;
  f.sign_in_offline();
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(300);
  EXPECT_EQ(take_break(f.engine()).error().code, "IDLE_PENDING");
  auto stopped = stop_timer(f.engine());
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["tracking"], false);
  EXPECT_FALSE((*stopped)["idle"].is_null()) << "the page keeps asking";
  EXPECT_EQ(start_timer(f.engine(), "p1", std::nullopt).error().code, "IDLE_PENDING");
  // Discarding after the stop removes the held data from the idle start.
  ASSERT_TRUE(resolve_idle(f.engine(), false));
  auto rows = rows_of(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ended, 1);
  EXPECT_EQ(rows[0].held, 0);
}

}  // namespace
}  // namespace vantore
