#include "engine/idle.h"

#include <gtest/gtest.h>

#include "engine/timer.h"
#include "engine_fixture.h"

namespace vantore {
namespace {

using testing::EngineFixture;
using nlohmann::json;

constexpr std::int64_t k1000 = 1767261600;  // 2026-01-01T10:00:00Z

struct Row {
  std::int64_t started, ended, total, active, kept, held;
};
std::vector<Row> rows_of(EngineFixture& f) {
  std::vector<Row> out;
  for (const auto& r : f.rows("SELECT started_at, ended_at, total_seconds, active_seconds, kept_idle_seconds, held "
                              "FROM local_intervals ORDER BY started_at"))
    out.push_back({r[0].get<std::int64_t>() / 1000 - k1000, r[1].get<std::int64_t>() / 1000 - k1000,
                   r[2].get<std::int64_t>(), r[3].get<std::int64_t>(), r[4].get<std::int64_t>(),
                   r[5].get<std::int64_t>()});
  return out;
}

std::vector<json> events_named(EngineFixture& f, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : f.host().events())
    if (e.name == name) out.push_back(json::parse(e.payload_json));
  return out;
}

void set_idle_timeout(EngineFixture& f, std::optional<std::int64_t> seconds) {
  auto held = f.engine().lock_state();
  f.engine().state(held).policy.policy.idle_timeout_seconds = seconds;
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
