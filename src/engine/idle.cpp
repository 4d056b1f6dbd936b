#include "engine/idle.h"

#include <algorithm>

#include "apps/interval_app_usage.h"
#include "engine/events.h"
#include "db/local_queue.h"
#include "engine/engine.h"
#include "engine/idle_sql.h"
#include "engine/limits.h"
#include "engine/notes.h"
#include "engine/segment_sql.h"
#include "engine/segments.h"
#include "engine/timer.h"
#include "support/log.h"
#include "support/rfc3339.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

// Idle seconds may be answered for at least this long after the question opens.
constexpr std::int64_t kMinimumAnswerWindowSeconds = 600;

constexpr const char* kAutoStopMessage = "The timer stopped after no activity. The idle time was not recorded.";

Json idle_payload(const IdleState& idle, std::int64_t now) {
  Json payload;
  payload["idleSince"] = format_rfc3339_seconds(idle.idle_since);
  payload["idleSeconds"] = std::max<std::int64_t>(now - idle.idle_since, 0);
  payload["autoStopAt"] = format_rfc3339_seconds(idle.auto_stop_at);
  return payload;
}

Status as_status(const db::DbResult<void>& result) {
  if (!result) return std::unexpected(db::to_command_error(result.error()));
  return {};
}

// A usage list stored in a row, cut to a shorter piece; text as it should be stored again.
std::optional<std::string> cut_usage(const std::optional<std::string>& stored, std::int64_t seconds) {
  if (!stored) return std::nullopt;
  auto list = parse_usage_list_text(*stored);
  if (!list) return stored;  // unreadable lists are left as they are
  return usage_list_text(normalize_usage(std::move(*list), seconds));
}

struct HeldRow {
  std::string interval_id;
  std::int64_t started_at_ms = 0;
  std::int64_t active_seconds = 0;
  std::optional<std::string> apps_json;
};

// Step 6: a held row that started before `since_ms` and ended after it ends at `since_ms`.
db::DbResult<void> trim_row(db::Connection& db, const HeldRow& row, std::int64_t since_ms) {
  const std::int64_t total = std::max<std::int64_t>(floor_div(since_ms - row.started_at_ms, 1000), 0);
  const std::int64_t active = std::min(row.active_seconds, total);
  const std::int64_t percentage = activity_percentage(active, total);
  const auto apps = cut_usage(row.apps_json, total);
  auto trimmed =
      db.execute(sql::kTrimHeldRow, {row.interval_id, row.started_at_ms + total * 1000, total, active, total - active,
                                     percentage, apps ? db::SqlValue(*apps) : db::SqlValue(nullptr)});
  if (!trimmed) return std::unexpected(trimmed.error());
  if (total < 1) return {};

  std::optional<std::string> sites;
  auto read = db.query(sql::kSitesOfRow, {row.interval_id}, [&](const db::Row& r) { sites = r.text(0); });
  if (!read) return read;
  if (!sites) return {};
  const auto cut = cut_usage(sites, total);
  const bool empty = !cut || *cut == "[]";
  auto written =
      empty ? db.execute(sql::kDeleteSites, {row.interval_id}) : db.execute(sql::kUpdateSites, {row.interval_id, *cut});
  if (!written) return std::unexpected(written.error());
  return {};
}

// Holds every unsent row that ended after the idle began. A failure leaves the hold pending
// and every tick tries again, so no row of the idle time uploads while the question is open.
Status hold_rows_if_pending(Engine& engine, IdleState& idle) {
  if (!idle.idle || !idle.hold_pending) return {};
  auto held = engine.queue().with_connection(
      [&](db::Connection& db) { return db.execute(sql::kHoldRowsEndedAfter, {idle.idle_since * 1000}); });
  if (!held) return std::unexpected(db::to_command_error(held.error()));
  idle.hold_pending = false;
  return {};
}

void close_question(IdleState& idle) {
  idle.idle = false;
  idle.hold = false;
  idle.hold_pending = false;
}

// Removes what was recorded from idleSince on and only then closes the question: while the
// writes fail the question stays open, to be answered again or stopped again.
Status drop_idle_time(Engine& engine, EngineState& state) {
  if (auto held = hold_rows_if_pending(engine, state.idle); !held) return held;
  if (auto discarded = discard_idle(engine, state.idle.idle_since); !discarded) return discarded;
  close_question(state.idle);
  forget_discarded_usage(state.limits);
  return {};
}

}  // namespace

Status enter_idle_if_due(Engine& engine, EngineState& state, const Segment& segment, std::int64_t now) {
  if (state.idle.idle) {
    retry_idle_hold(engine, state);
    return {};
  }
  const auto& timeout = state.policy.policy.idle_timeout_seconds;
  // Without any input from the desktop, silence is not idleness.
  if (!timeout || !engine.monitor().observes_input()) return {};
  const std::int64_t last_input = engine.monitor().last_input();
  if (now - last_input < *timeout) return {};

  state.idle.idle = true;
  state.idle.idle_since = std::max(last_input + 1, segment.session_started_at);
  state.idle.auto_stop_at = now + std::max(*timeout, kMinimumAnswerWindowSeconds);
  state.idle.hold = false;
  state.idle.hold_pending = true;
  auto held = hold_rows_if_pending(engine, state.idle);
  engine.emit(events::kIdle, idle_payload(state.idle, now));
  return held;
}

void retry_idle_hold(Engine& engine, EngineState& state) {
  // Logged like any failing tick step; the rest of the tick goes on.
  if (auto held = hold_rows_if_pending(engine, state.idle); !held)
    log::get(log::kEngine).error("tracking update failed: {}", held.error().message);
}

Result<std::optional<Notice>> auto_stop_if_due(Engine& engine, EngineState& state, Segment& segment, std::int64_t now) {
  if (!state.idle.idle || now < state.idle.auto_stop_at) return std::optional<Notice>{};
  const std::int64_t since = state.idle.idle_since;
  // The question is still open, so the row closes held and its idle screenshots go with the discard.
  if (auto closed = close_segment(engine, state, segment, std::max(since, segment.started_at)); !closed)
    return std::unexpected(closed.error());
  if (auto dropped = drop_idle_time(engine, state); !dropped) return std::unexpected(dropped.error());
  return std::optional<Notice>(Notice{"IDLE_AUTO_STOP", kAutoStopMessage, since, std::nullopt});
}

Status discard_idle_after_clock_change(Engine& engine, EngineState& state) {
  if (!state.idle.idle) return {};
  // The question's times belong to the old clock: answering later would measure the answer
  // window and the discard on two clocks at once. Nobody answered, so the idle time goes now.
  log::get(log::kEngine).info("the wall clock moved while the idle question was open; the idle time was discarded");
  if (auto dropped = drop_idle_time(engine, state); !dropped) return dropped;
  return refresh_counts(engine, state);
}

Status discard_idle(Engine& engine, std::int64_t since) {
  const std::int64_t since_ms = since * 1000;
  std::vector<std::string> files;
  // One transaction: a failure leaves every row, screenshot and file as it was, to try again.
  auto removed = engine.queue().with_connection([&](db::Connection& connection) {
    return connection.transaction([&](db::Connection& db) -> db::DbResult<void> {
      auto later_shots = db::screenshot_paths_where(db, sql::kHeldScreenshotsSince, {since_ms});
      if (!later_shots) return std::unexpected(later_shots.error());
      if (auto r = db.execute(sql::kDeleteHeldScreenshotsSince, {since_ms}); !r) return std::unexpected(r.error());
      auto row_shots = db::screenshot_paths_where(db, sql::kScreenshotsOfHeldRowsStartedSince, {since_ms});
      if (!row_shots) return std::unexpected(row_shots.error());
      if (auto sites = db::delete_sites_where(db, sql::kHeldRowsStartedSince, {since_ms}); !sites) return sites;
      if (auto r = db.execute(sql::kDeleteHeldRowsStartedSince, {since_ms}); !r) return std::unexpected(r.error());
      std::vector<HeldRow> held;
      auto read = db.query(sql::kHeldRowsEndedAfter, {since_ms}, [&](const db::Row& r) {
        held.push_back(
            {r.text("interval_id"), r.int64("started_at"), r.int64("active_seconds"), r.optional_text("apps_json")});
      });
      if (!read) return read;
      for (const auto& row : held)
        if (auto trimmed = trim_row(db, row, since_ms); !trimmed) return trimmed;
      if (auto r = db.execute(sql::kReleaseHeld); !r) return std::unexpected(r.error());
      files = std::move(*later_shots);
      files.insert(files.end(), row_shots->begin(), row_shots->end());
      return {};
    });
  });
  if (!removed) return as_status(removed);
  db::delete_screenshot_files(files);
  return {};
}

Result<Json> resolve_idle(Engine& engine, bool keep) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (!state.idle.idle) return engine.snapshot_locked(held);
  const std::int64_t now = engine.now_seconds();
  const std::int64_t since = state.idle.idle_since;

  if (keep) {
    auto credited = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
      if (auto r = db.execute(sql::kCreditKeptIdle, {since * 1000, now * 1000}); !r) return std::unexpected(r.error());
      if (auto r = db.execute(sql::kReleaseAllHolds); !r) return std::unexpected(r.error());
      return {};
    });
    if (!credited) return std::unexpected(db::to_command_error(credited.error()));
    if (state.segment)
      state.segment->kept_idle_seconds += std::max<std::int64_t>(0, now - std::max(state.segment->started_at, since));
    close_question(state.idle);
  } else {
    if (state.segment) {
      Segment segment = std::move(*state.segment);
      state.segment.reset();
      // Closed while the question is open: the row is held, so the discard reaches its screenshots.
      if (auto closed = close_segment(engine, state, segment, std::max(since, segment.started_at)); !closed) {
        state.segment = std::move(segment);
        return std::unexpected(closed.error());
      }
      engine.monitor().take_counts(now, now);  // the running slot starts clean
      auto next = open_segment(engine, state,
                               SegmentStart{segment.project_id, segment.task_id, now, segment.session_started_at,
                                            policy_copy_for(state, &segment), segment.note});
      if (next) {
        state.segment = std::move(*next);
      } else {
        close_note(engine, segment.note, now);
        stop_after_failed_open(engine, state, next.error(), now);
      }
    }
    if (auto dropped = drop_idle_time(engine, state); !dropped) return std::unexpected(dropped.error());
  }
  // The idle time-out starts afresh from the answer.
  engine.monitor().touch_input(now);

  if (auto counted = refresh_counts(engine, state); !counted) return std::unexpected(counted.error());
  engine.request_upload();
  return engine.snapshot_locked(held);
}

}  // namespace vantore
