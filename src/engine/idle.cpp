#include "engine/idle.h"

#include <algorithm>
#include <cmath>

#include "apps/interval_app_usage.h"
#include "commands/events.h"
#include "db/local_queue.h"
#include "engine/engine.h"
#include "engine/idle_sql.h"
#include "engine/notes.h"
#include "engine/segment_sql.h"
#include "engine/segments.h"
#include "engine/timer.h"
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
  const std::int64_t percentage =
      total == 0 ? 0 : static_cast<std::int64_t>(std::round(static_cast<double>(active) / total * 100.0));
  const auto apps = cut_usage(row.apps_json, total);
  auto trimmed = db.execute(sql::kTrimHeldRow, {row.interval_id, row.started_at_ms + total * 1000, total, active,
                                                total - active, percentage,
                                                apps ? db::SqlValue(*apps) : db::SqlValue(nullptr)});
  if (!trimmed) return std::unexpected(trimmed.error());
  if (total < 1) return {};

  std::optional<std::string> sites;
  auto read = db.query(sql::kSitesOfRow, {row.interval_id}, [&](const db::Row& r) { sites = r.text(0); });
  if (!read) return read;
  if (!sites) return {};
  const auto cut = cut_usage(sites, total);
  const bool empty = !cut || *cut == "[]";
  auto written = empty ? db.execute(sql::kDeleteSites, {row.interval_id})
                       : db.execute(sql::kUpdateSites, {row.interval_id, *cut});
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

Status enter_idle_if_due(Engine& engine, EngineState& state, const Segment& segment, std::int64_t now) {
  const auto& timeout = state.policy.policy.idle_timeout_seconds;
  if (state.idle.idle || !timeout) return {};
  const std::int64_t last_input = engine.monitor().last_input();
  if (now - last_input < *timeout) return {};

  state.idle.idle = true;
  state.idle.idle_since = std::max(last_input + 1, segment.session_started_at);
  state.idle.auto_stop_at = now + std::max(*timeout, kMinimumAnswerWindowSeconds);
  state.idle.hold = false;
  auto held = engine.queue().with_connection(
      [&](db::Connection& db) { return db.execute(sql::kHoldRowsEndedAfter, {state.idle.idle_since * 1000}); });
  engine.emit(events::kIdle, idle_payload(state.idle, now));
  if (!held) return std::unexpected(db::to_command_error(held.error()));
  return {};
}

Result<std::optional<Notice>> auto_stop_if_due(Engine& engine, EngineState& state, Segment& segment,
                                               std::int64_t now) {
  if (!state.idle.idle || now < state.idle.auto_stop_at) return std::optional<Notice>{};
  const std::int64_t since = state.idle.idle_since;
  state.idle.idle = false;
  if (auto closed = close_segment(engine, state, segment, std::max(since, segment.started_at)); !closed)
    return std::unexpected(closed.error());
  if (auto discarded = discard_idle(engine, since); !discarded) return std::unexpected(discarded.error());
  return std::optional<Notice>(Notice{"IDLE_AUTO_STOP", kAutoStopMessage, since, std::nullopt});
}

Status discard_idle(Engine& engine, std::int64_t since) {
  const std::int64_t since_ms = since * 1000;
  db::LocalQueue& queue = engine.queue();
  auto later_shots = queue.screenshot_paths_where(sql::kHeldScreenshotsSince, {since_ms});
  if (!later_shots) return std::unexpected(db::to_command_error(later_shots.error()));
  std::vector<std::string> files = std::move(*later_shots);

  auto removed = queue.with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto r = db.execute(sql::kDeleteHeldScreenshotsSince, {since_ms});
    if (!r) return std::unexpected(r.error());
    return {};
  });
  if (!removed) return as_status(removed);

  auto row_shots = queue.screenshot_paths_where(sql::kScreenshotsOfHeldRowsStartedSince, {since_ms});
  if (!row_shots) return std::unexpected(db::to_command_error(row_shots.error()));
  files.insert(files.end(), row_shots->begin(), row_shots->end());

  if (auto sites = queue.delete_sites_where(sql::kHeldRowsStartedSince, {since_ms}); !sites) return as_status(sites);

  auto rows = queue.with_connection([&](db::Connection& db) -> db::DbResult<void> {
    if (auto r = db.execute(sql::kDeleteHeldRowsStartedSince, {since_ms}); !r) return std::unexpected(r.error());
    std::vector<HeldRow> held;
    auto read = db.query(sql::kHeldRowsEndedAfter, {since_ms}, [&](const db::Row& r) {
      held.push_back({r.text(0), r.int64(1), r.int64(2), r.optional_text(3)});
    });
    if (!read) return read;
    for (const auto& row : held)
      if (auto trimmed = trim_row(db, row, since_ms); !trimmed) return trimmed;
    if (auto r = db.execute(sql::kReleaseHeld); !r) return std::unexpected(r.error());
    return {};
  });
  if (!rows) return as_status(rows);

  db::delete_screenshot_files(files);
  return {};
}

Result<Json> resolve_idle(Engine& engine, bool keep) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (!state.idle.idle) return engine.snapshot_locked(held);
  const std::int64_t now = engine.now_seconds();
  const std::int64_t since = state.idle.idle_since;
  state.idle.idle = false;
  engine.monitor().touch_input(now);

  if (keep) {
    if (state.segment)
      state.segment->kept_idle_seconds += std::max<std::int64_t>(0, now - std::max(state.segment->started_at, since));
    auto credited = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
      if (auto r = db.execute(sql::kCreditKeptIdle, {since * 1000, now * 1000}); !r) return std::unexpected(r.error());
      if (auto r = db.execute(sql::kReleaseAllHolds); !r) return std::unexpected(r.error());
      return {};
    });
    if (!credited) return std::unexpected(db::to_command_error(credited.error()));
  } else {
    if (state.segment) {
      Segment segment = std::move(*state.segment);
      state.segment.reset();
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
    if (auto discarded = discard_idle(engine, since); !discarded) return std::unexpected(discarded.error());
  }

  state.idle.hold = false;
  if (auto counted = refresh_counts(engine, state); !counted) return std::unexpected(counted.error());
  engine.request_upload();
  return engine.snapshot_locked(held);
}

}  // namespace vantore
