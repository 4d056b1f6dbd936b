#include "engine/segments.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "engine/timer.h"
#include "support/path_text.h"
#include "engine_fixture.h"

namespace vantore {
namespace {

using testing::EngineFixture;

using testing::k1000;

// The close is refused at the step that marks the row closed, after its figures were written.
constexpr const char* kRefuseClose =
    "CREATE TRIGGER refuse BEFORE UPDATE OF is_open ON local_intervals BEGIN SELECT RAISE(ABORT, 'disk says no'); "
    "END";

TEST(CloseSegment, AFailedCloseKeepsTheSlotsActivityForTheRetry) {
  struct Route {
    const char* name;
    std::int64_t start;                         // the timer starts here
    std::function<bool(EngineFixture&)> close;  // one attempt; true when it went through
    std::int64_t end;                           // where the closed row ends
  } routes[] = {
      {"a break", k1000 + 500, [](EngineFixture& f) { return take_break(f.engine()).has_value(); }, k1000 + 560},
      {"a slot roll-over", k1000 + 500,
       [](EngineFixture& f) {
         f.advance(1);
         return f.value("SELECT is_open FROM local_intervals ORDER BY started_at") == 0;
       },
       k1000 + 600},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    EngineFixture f(route.start * 1000);
    f.sign_in_offline();
    {
      auto held = f.engine().lock_state();
      f.engine().state(held).policy.policy.idle_timeout_seconds.reset();
    }
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(route.end == k1000 + 600 ? 99 : 60);  // the break at 10:09:20, or one tick before 10:10:00
    for (std::int64_t s = route.start + 10; s < route.start + 30; ++s) f.monitor().record_input(InputKind::Motion, s);
    for (int i = 0; i < 3; ++i) f.monitor().record_input(InputKind::Key, route.start + 12);
    for (int i = 0; i < 2; ++i) f.monitor().record_input(InputKind::Click, route.start + 14);

    f.rows(kRefuseClose);
    EXPECT_FALSE(route.close(f));
    f.rows("DROP TRIGGER refuse");
    EXPECT_TRUE(route.close(f));

    const auto row = f.rows(
        "SELECT ended_at, active_seconds, keystrokes_count, mouse_clicks_count, is_open FROM local_intervals "
        "ORDER BY started_at")[0];
    EXPECT_EQ(row["ended_at"], route.end * 1000);
    EXPECT_EQ(row["active_seconds"], 20);
    EXPECT_EQ(row["keystrokes_count"], 3);
    EXPECT_EQ(row["mouse_clicks_count"], 2);
    EXPECT_EQ(row["is_open"], 0);
  }
}

TEST(RefreshCounts, AFailedReadKeepsTheFiguresShownAndSaysSo) {
  EngineFixture f(k1000 * 1000);
  f.sign_in_offline();
  f.rows("INSERT INTO local_queue_figures (employee_id, queued_intervals) VALUES ('u-ada', 4)");
  auto held = f.engine().lock_state();
  EngineState& state = f.engine().state(held);
  ASSERT_TRUE(refresh_counts(f.engine(), state));
  EXPECT_EQ(state.sync.counts.queued_intervals, 4);
  f.rows("ALTER TABLE local_queue_figures RENAME TO hidden_figures");
  EXPECT_FALSE(refresh_counts(f.engine(), state)) << "a queue that cannot be read is not an empty one";
  EXPECT_EQ(state.sync.counts.queued_intervals, 4);
}

// The figures are read again only when the file, the session or the windows changed: every kind
// of change is seen by the next refresh.
TEST(RefreshCounts, TheNextRefreshSeesEveryKindOfChange) {
  EngineFixture f(k1000 * 1000);
  f.sign_in_offline();
  const auto refreshed = [&f]() -> SyncState {
    auto held = f.engine().lock_state();
    EngineState& state = f.engine().state(held);
    EXPECT_TRUE(refresh_counts(f.engine(), state));
    return state.sync;
  };
  const std::int64_t tomorrow_ms = (k1000 + 86400) * 1000;
  struct Step {
    const char* name;
    std::function<void()> change;
    std::int64_t queued;       // queued intervals of the signed-in employee afterwards
    std::int64_t today_total;  // today's closed seconds afterwards
  } steps[] = {
      {"nothing yet", [] {}, 0, 0},
      {"a write through the engine's connection",
       [&] { f.rows("INSERT INTO local_queue_figures (employee_id, queued_intervals) VALUES ('u-ada', 4)"); }, 4, 0},
      {"nothing written since", [] {}, 4, 0},
      {"a commit of another connection",
       [&] {
         auto other = db::Connection::open(path_to_utf8(f.engine().queue().file_path()));
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->execute("UPDATE local_queue_figures SET queued_intervals = 7 WHERE employee_id = 'u-ada'"));
       },
       7, 0},
      {"another employee, nothing written", [&] { f.sign_in_offline("u-bob"); }, 0, 0},
      {"a closed row of tomorrow",
       [&] {
         f.rows(
             "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, "
             "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at) "
             "VALUES ('tomorrow', 'u-bob', 'org-1', 'p1', " +
             std::to_string(tomorrow_ms) + ", " + std::to_string(tomorrow_ms + 600000) + ", 600, 0, 600, 0, 0, 0)");
       },
       1, 0},
      {"the day moved on, nothing written", [&] { f.host().advance_ms(86400 * 1000); }, 1, 600},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const SyncState sync = refreshed();
    EXPECT_EQ(sync.counts.queued_intervals, step.queued);
    EXPECT_EQ(sync.today_closed_seconds, step.today_total);
  }
}

// The last failure is written over the text the state already holds: each refresh shows the
// newest given-up row's text exactly, longer or shorter than the one before, and none once no
// row is given up or the newest has no text.
TEST(RefreshCounts, TheLastFailureFollowsTheNewestGivenUpRow) {
  EngineFixture f(k1000 * 1000);
  f.sign_in_offline();
  const auto give_up = [&f](const std::string& id, int failed_at, const std::string& text) {
    f.rows(
        "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
        "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, failed, failed_at, last_error, "
        "created_at) VALUES ('" +
        id + "', 'u-ada', 'org-1', 'p1', 0, 600000, 600, 0, 600, 0, 0, 1, " + std::to_string(failed_at) + ", '" + text +
        "', 0)");
  };
  const std::string long_text(120, 'L');
  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<std::string> last_failure;
  } steps[] = {
      {"none given up", [] {}, std::nullopt},
      {"one", [&] { give_up("a", 10, "Project archived"); }, "Project archived"},
      {"a newer, longer one", [&] { give_up("b", 20, long_text); }, long_text},
      {"a newer, shorter one", [&] { give_up("c", 30, "Gone"); }, "Gone"},
      {"the newest without a text",
       [&] { f.rows("UPDATE local_intervals SET last_error = NULL WHERE interval_id = 'c'"); }, std::nullopt},
      {"an older one is the newest again",
       [&] { f.rows("UPDATE local_intervals SET failed = 0, failed_at = NULL WHERE interval_id = 'c'"); }, long_text},
      {"all queued again", [&] { f.rows("UPDATE local_intervals SET failed = 0, failed_at = NULL"); }, std::nullopt},
  };
  auto held = f.engine().lock_state();
  EngineState& state = f.engine().state(held);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    ASSERT_TRUE(refresh_counts(f.engine(), state));
    EXPECT_EQ(state.sync.last_failure, step.last_failure);
  }
}

}  // namespace
}  // namespace vantore
