#include "engine/segments.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "activity/activity_monitor.h"
#include "apps/interval_app_usage.h"
#include "db/local_queue.h"
#include "db/queue_figures.h"
#include "engine/engine.h"
#include "engine/limits.h"
#include "engine/screenshots.h"
#include "engine/segment_sql.h"
#include "support/local_time.h"
#include "support/log.h"
#include "support/rfc3339.h"
#include "support/uuid.h"

namespace vantore {

namespace {

// The piece's figures at `end`, as the row stores them.
struct Piece {
  std::int64_t end = 0;
  SlotFigures figures;
};

// Only reads the activity buffer: a close clears it after its write has committed.
Piece measure(Engine& engine, const Segment& segment, std::int64_t t) {
  Piece piece;
  piece.end = std::clamp(t, segment.started_at, std::max(segment.started_at, segment.slot_end()));
  const ActivityCounts counts = engine.monitor().peek_counts(segment.started_at, piece.end);
  piece.figures = slot_figures(counts, piece.end - segment.started_at, segment.policy.record_activity);
  return piece;
}

// The closed piece's input is in its row now; the next segment of the slot starts from zero.
void clear_activity(Engine& engine, const Segment& segment, const Piece& piece) {
  (void)engine.monitor().take_counts(segment.started_at, piece.end);
}

// Writes the segment's row with the piece's figures. The values are bound as views of the
// state's and the segment's own texts: only the application list is built for the write.
db::DbResult<std::int64_t> upsert_row(db::Connection& db, const EngineState& state, const Segment& segment,
                                      const Piece& piece) {
  const AuthUser& user = state.session->user;
  const std::int64_t total = piece.end - segment.started_at;
  auto optional = [](const std::optional<std::string>& v) { return v ? db::SqlArg(*v) : db::SqlArg(nullptr); };
  return db.execute(sql::kUpsertInterval,
                    {segment.interval_id, user.id, user.organization_id, segment.project_id, optional(segment.task_id),
                     segment.started_at * 1000, piece.end * 1000, total, piece.figures.active_seconds,
                     piece.figures.idle_seconds, piece.figures.activity_percentage, piece.figures.keystrokes,
                     piece.figures.clicks, segment.policy.record_activity ? 1 : 0,
                     std::clamp<std::int64_t>(segment.kept_idle_seconds, 0, std::max<std::int64_t>(total, 0)),
                     usage_list_text(segment.apps.build_list(segment.policy.capture_window_titles, total)),
                     optional(segment.policy_version), segment.created_at, nullptr});
}

// The segment's site list beside its row; no row while it has no sites.
db::DbResult<void> write_sites(db::Connection& db, const Segment& segment, const Piece& piece) {
  std::vector<IntervalAppUsage> list;
  if (segment.policy.app_tracking == AppTracking::AppsAndSites)
    list = segment.sites.build_list(segment.policy.capture_window_titles, piece.end - segment.started_at);
  auto written = list.empty() ? db.execute(sql::kDeleteSites, {segment.interval_id})
                              : db.execute(sql::kUpsertSites, {segment.interval_id, usage_list_text(list)});
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

PolicyCopy policy_copy_for(const EngineState& state, const Segment* previous) {
  PolicyCopy incoming{state.policy.policy, state.policy.version};
  if (previous && state.policy.requires_acknowledgement)
    return most_restrictive(incoming, PolicyCopy{previous->policy, previous->policy_version});
  return incoming;
}

Result<Segment> open_segment(Engine& engine, EngineState& state, SegmentStart start) {
  if (!state.session) return std::unexpected(kSignInFirst);
  Segment segment;
  segment.interval_id = new_uuid_v4();
  segment.project_id = std::move(start.project_id);
  segment.task_id = std::move(start.task_id);
  segment.started_at = start.start;
  segment.slot = floor_div(start.start, kSlotSeconds);
  segment.session_started_at = start.session_start;
  segment.policy = std::move(start.policy.policy);
  // A desktop that reports no input cannot measure activity: the row says "not tracked"
  // rather than a measured zero.
  if (!engine.monitor().observes_input()) segment.policy.record_activity = false;
  segment.policy_version = std::move(start.policy.version);
  segment.note = std::move(start.note);
  segment.created_at = engine.now_seconds();
  segment.last_save_at = start.start;

  Piece empty{segment.started_at, {}};
  auto inserted = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto result = upsert_row(db, state, segment, empty);
    if (!result) return std::unexpected(result.error());
    return {};
  });
  if (!inserted) return std::unexpected(db::to_command_error(inserted.error()));

  nlohmann::ordered_json selection;
  selection["projectId"] = segment.project_id;
  selection["taskId"] = segment.task_id ? nlohmann::ordered_json(*segment.task_id) : nlohmann::ordered_json(nullptr);
  log::warn_if_failed(log::kEngine, "remember the last project selection",
                      engine.queue().kv_set("last_selection", selection.dump()));

  engine.monitor().set_recording(segment.policy.record_activity);
  // The copy, not the policy in force: an unacknowledged change never adds screenshots.
  plan_screenshots(state, segment.policy, segment.slot, segment.started_at);
  return segment;
}

Status save_segment(Engine& engine, EngineState& state, Segment& segment, std::int64_t now) {
  const Piece piece = measure(engine, segment, now);
  auto saved = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    if (auto sites = write_sites(db, segment, piece); !sites) return sites;
    auto result = upsert_row(db, state, segment, piece);
    if (!result) return std::unexpected(result.error());
    return {};
  });
  if (!saved) return std::unexpected(db::to_command_error(saved.error()));
  segment.last_save_at = now;
  return {};
}

Status close_segment(Engine& engine, EngineState& state, Segment& segment, std::int64_t t) {
  // A close that fails leaves the activity buffer as it was, so the retry writes the same figures.
  const Piece piece = measure(engine, segment, t);
  const std::int64_t total = piece.end - segment.started_at;

  // A closed row waits for a pending idle answer (held), or for the grace period after a
  // stretch without input in which idle may still be detected (hold_until).
  db::SqlValue hold_until = nullptr;
  const std::int64_t last_input = engine.monitor().last_input();
  const auto& idle_timeout = state.policy.policy.idle_timeout_seconds;
  if (t - last_input >= 60 && !state.idle.idle && idle_timeout && engine.monitor().observes_input()) {
    hold_until = last_input + *idle_timeout + 5;
    state.idle.hold = true;
  }
  const std::int64_t held = state.idle.idle ? 1 : 0;

  if (total <= 0) {
    auto paths = engine.queue().screenshot_paths_where(sql::kScreenshotsOfInterval, {segment.interval_id});
    if (!paths) return std::unexpected(db::to_command_error(paths.error()));
    auto removed = engine.queue().with_connection([&](db::Connection& db) {
      return db.transaction([&](db::Connection& tx) -> db::DbResult<void> {
        if (auto r = tx.execute(sql::kDeleteSites, {segment.interval_id}); !r) return std::unexpected(r.error());
        if (auto r = tx.execute(sql::kDeleteInterval, {segment.interval_id}); !r) return std::unexpected(r.error());
        return {};
      });
    });
    if (!removed) return std::unexpected(db::to_command_error(removed.error()));
    clear_activity(engine, segment, piece);
    db::delete_screenshot_files(*paths);
    state.limits.open_seconds = 0;
    return {};
  }

  // All or nothing: a row with its final figures but still open would take zeros on the retry.
  auto closed = engine.queue().with_connection([&](db::Connection& db) {
    return db.transaction([&](db::Connection& tx) -> db::DbResult<void> {
      if (auto sites = write_sites(tx, segment, piece); !sites) return sites;
      if (auto r = upsert_row(tx, state, segment, piece); !r) return std::unexpected(r.error());
      if (auto r = tx.execute(sql::kCloseInterval, {segment.interval_id, hold_until, held}); !r)
        return std::unexpected(r.error());
      return {};
    });
  });
  if (!closed) return std::unexpected(db::to_command_error(closed.error()));
  clear_activity(engine, segment, piece);
  // Its seconds now count among the closed ones; counting them as open too would inflate usage.
  state.limits.open_seconds = 0;
  return {};
}

Status refresh_counts(Engine& engine, EngineState& state) {
  const std::int64_t now = engine.now_seconds();
  if (!state.session) {
    if (auto usage = refresh_limit_usage(engine, state, now); !usage) return usage;
    state.sync.today_closed_seconds = 0;
    state.sync.counts = {};
    state.sync.last_failure.reset();
    return {};
  }
  const std::string& employee = state.session->user.id;
  const TimeWindow today = local_day(now);
  // Every figure from one read transaction: they agree with each other, and the file's locks
  // are taken once rather than once per statement. Nothing is read again while the file, the
  // session and the windows are those of the last reading (the tick asks every 5 seconds,
  // and most of the time nothing was written since).
  auto& reading = state.sync.figures_reading;
  const auto still_read = [&](const db::ContentStamp& stamp) {
    return reading.complete && reading.stamp == stamp && reading.session_serial == state.session_serial &&
           reading.employee_id == employee && reading.today_start == today.start && reading.today_end == today.end &&
           limit_windows_read(state.limits, now);
  };
  bool usage_read = false;
  auto read = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto stamp = db.content_stamp();
    if (!stamp) return std::unexpected(stamp.error());
    if (still_read(*stamp)) {
      usage_read = true;
      return {};
    }
    reading.complete = false;
    return db.transaction([&](db::Connection& reader) -> db::DbResult<void> {
      if (auto usage = read_limit_usage(reader, state, now); !usage) return usage;
      usage_read = true;
      if (const WindowUsage& day = state.limits.daily; day.start == today.start && day.end == today.end) {
        // The daily limit's window is this same day, and its total was counted just now.
        state.sync.today_closed_seconds = day.closed_seconds;
      } else {
        auto total = reader.query_int64(sql::kClosedTotalBetween, {employee, today.start * 1000, today.end * 1000});
        if (!total) return std::unexpected(total.error());
        state.sync.today_closed_seconds = total->value_or(0);
      }
      if (auto figures = db::read_queue_figures(reader, employee, state.sync.counts, state.sync.last_failure); !figures)
        return figures;
      reading.stamp = *stamp;
      reading.session_serial = state.session_serial;
      reading.employee_id = employee;
      reading.today_start = today.start;
      reading.today_end = today.end;
      reading.complete = true;
      return {};
    });
  });
  if (usage_read) evaluate_limits(state, now);
  if (!read) return std::unexpected(db::to_command_error(read.error()));
  return {};
}

void refresh_counts_or_log(Engine& engine, EngineState& state) {
  log::warn_if_failed(log::kEngine, "count the queued data", refresh_counts(engine, state));
}

}  // namespace vantore
