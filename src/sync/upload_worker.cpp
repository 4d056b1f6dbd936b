#include "sync/upload_worker.h"

#include <fmt/format.h>

#include "api/record.h"
#include "api/telemetry.h"
#include "db/network_backoff.h"
#include "db/queue_figures.h"
#include "engine/api_access.h"
#include "engine/engine.h"
#include "engine/segments.h"
#include "support/log.h"
#include "support/notify.h"
#include "support/rfc3339.h"
#include "sync/interval_record.h"
#include "sync/note_upload.h"
#include "sync/retry_policy.h"
#include "sync/screenshot_upload.h"

namespace vantore::sync {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kReadyWhere =
    " FROM local_intervals WHERE employee_id = ?4 AND synced = 0 AND failed = 0 AND is_open = 0 AND held = 0 AND "
    "(hold_until IS NULL OR hold_until <= ?1) AND next_attempt_at <= ?1 AND ended_at <= (?1 - ?2) * 1000 ORDER BY "
    "started_at LIMIT ?3";
constexpr const char* kSitesOf = "SELECT sites_json FROM local_interval_sites WHERE interval_id = ?1";
constexpr const char* kHashesOf =
    "SELECT screenshot_id, phash FROM local_screenshots WHERE interval_id = ?1 AND phash IS NOT NULL";
constexpr const char* kFilesOfInterval = "interval_id = ?1";
constexpr const char* kMarkSynced =
    "UPDATE local_intervals SET synced = 1, synced_at = ?2, last_error = NULL, failed = 0 WHERE interval_id = ?1";
constexpr const char* kDropUnsentShots = "DELETE FROM local_screenshots WHERE interval_id = ?1 AND uploaded = 0";
constexpr const char* kMarkFilesDeleted = "UPDATE local_screenshots SET file_deleted = 1 WHERE interval_id = ?1";
constexpr const char* kIntervalsPath = "/telemetry/intervals";
constexpr std::string_view kDuplicate = "duplicate";
constexpr std::int64_t kCountsEveryMs = 1000;

std::expected<std::vector<IntervalRow>, db::DbError> read_ready(Engine& engine, const std::string& employee,
                                                                std::int64_t now) {
  std::vector<IntervalRow> rows;
  const std::string select = std::string("SELECT ") + kIntervalColumns + kReadyWhere;
  auto read = engine.queue().with_connection([&](db::Connection& db) {
    return db.query(select, {now, kReadyAfterSeconds, kSegmentsPerPass, employee},
                    [&](const db::Row& row) { rows.push_back(read_interval_row(row)); });
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

// The segment's site list and perceptual hashes; a missing or unreadable list is empty.
std::expected<void, QueueFailure> read_extras(Engine& engine, const std::string& interval_id, IntervalExtras& extras) {
  auto read = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    std::optional<std::string> sites_json;
    auto sites = db.query(kSitesOf, {interval_id}, [&](const db::Row& row) { sites_json = row.optional_text(0); });
    if (!sites) return sites;
    if (sites_json)
      if (auto parsed = parse_usage_list_text(*sites_json)) extras.sites = std::move(*parsed);
    return db.query(kHashesOf, {interval_id},
                    [&](const db::Row& row) { extras.phashes[row.text("screenshot_id")] = row.text("phash"); });
  });
  if (!read) return std::unexpected(local_failure(read.error()));
  return {};
}

// The server has the segment: it is marked uploaded and every file of it goes. The three
// changes are one transaction, so that a crash never leaves a synced segment with rows of
// images that were not sent.
std::expected<void, QueueFailure> mark_uploaded(Engine& engine, const std::string& interval_id) {
  std::vector<std::string> files;
  const std::int64_t now = engine.now_seconds();
  auto marked = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto paths = db::screenshot_paths_where(db, kFilesOfInterval, {interval_id});
    if (!paths) return std::unexpected(paths.error());
    files = std::move(*paths);
    return db.transaction([&](db::Connection& tx) -> db::DbResult<void> {
      if (auto r = tx.execute(kMarkSynced, {interval_id, now}); !r) return std::unexpected(r.error());
      if (auto r = tx.execute(kDropUnsentShots, {interval_id}); !r) return std::unexpected(r.error());
      if (auto r = tx.execute(kMarkFilesDeleted, {interval_id}); !r) return std::unexpected(r.error());
      return {};
    });
  });
  if (!marked) return std::unexpected(local_failure(marked.error()));
  db::delete_screenshot_files(files);
  return {};
}

// Uploads one segment: images, then the record. Yields the server's answer or the failure.
std::expected<api::IntervalIngestResponse, UploadFailure> upload_segment(Engine& engine, const ApiLease& lease,
                                                                         const IntervalRow& row,
                                                                         const UploadLimits& limits) {
  IntervalExtras extras;
  auto shots = upload_screenshots(engine, lease.client, row.interval_id, limits.storage);
  if (!shots) return std::unexpected(std::move(shots.error()));
  extras.screenshots = std::move(*shots);
  if (auto read = read_extras(engine, row.interval_id, extras); !read) return std::unexpected(std::move(read.error()));
  if (!engine.device_id().empty()) extras.device_id = engine.device_id();
  extras.now_ms = engine.now_ms();
  const api::IntervalIngestRequest body = build_interval_request(row, extras);
  auto answer = lease.client.post_json<api::IntervalIngestResponse>(kIntervalsPath, api::write_record(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto marked = mark_uploaded(engine, row.interval_id); !marked) return std::unexpected(std::move(marked.error()));
  return std::move(*answer);
}

// Records the failure of one segment. Answers the outcome that ends the pass, if it must end.
std::optional<PassOutcome> record_failure(Engine& engine, const std::string& interval_id,
                                          const UploadFailure& outcome) {
  auto& log = log::get(log::kSync);
  const std::int64_t now = engine.now_seconds();
  // The queue refused a step: the pass stops here, since every further segment would send its
  // images again without being able to note it. The attempt is recorded if the queue still
  // takes that write; the run's own back-off covers the case where it does not.
  if (const auto* local = std::get_if<QueueFailure>(&outcome)) {
    const std::string text = queue_failure_text(*local);
    log.error("interval {} not uploaded: {}", interval_id, text);
    log::warn_if_failed(log::kSync, "schedule the retry",
                        schedule_retry(engine.queue(), interval_id, text, false, now));
    return PassOutcome{PassQueueFailure{local->text}};
  }
  const api::ApiError failure = as_transport_failure(std::get<api::ApiError>(outcome));
  if (const std::string* offline = failure.offline_text()) {
    log::warn_if_failed(
        log::kSync, "schedule the retry",
        schedule_retry(engine.queue(), interval_id, std::string(db::kNetworkFailurePrefix) + *offline, false, now));
    return PassOutcome{PassOffline{*offline}};
  }
  if (failure.is_unauthorized()) return PassOutcome{PassUnauthorized{}};
  if (const auto* refused = failure.api(); refused && refused->code == "SCREENSHOT_NOT_UPLOADED")
    mark_missing_for_resend(engine, failure);
  const std::string text = failure_text(failure);
  db::DbResult<void> recorded;
  switch (classify(failure)) {
    case FailureClass::Retry:
      log.warn("interval {} not uploaded yet: {}", interval_id, text);
      recorded = schedule_retry(engine.queue(), interval_id, text, false, now);
      break;
    case FailureClass::Suspended: recorded = schedule_retry(engine.queue(), interval_id, text, true, now); break;
    case FailureClass::Permanent:
      log.warn("interval {} rejected permanently: {}", interval_id, text);
      recorded = give_up(engine.queue(), interval_id, failure.api()->message, now);
      break;
  }
  if (!recorded) {
    log.error("interval {} not uploaded: {}", interval_id, queue_failure_text(local_failure(recorded.error())));
    return PassOutcome{PassQueueFailure{recorded.error().message}};
  }
  return std::nullopt;
}

}  // namespace

PassOutcome upload_pass(Engine& engine, const ApiLease& lease, const UploadLimits& limits) {
  auto& log = log::get(log::kSync);
  const std::string& employee = lease.user.id;
  const std::int64_t now = engine.now_seconds();
  auto ready = read_ready(engine, employee, now);
  if (!ready) {
    log.error("queue read failed: {}", ready.error().message);
    return std::int64_t{0};
  }

  const std::int64_t cutoff = engine.now_ms() - kUploadWindowMs;
  std::int64_t uploaded = 0;
  std::int64_t last_counted_ms = engine.monotonic_ms() - kCountsEveryMs;
  for (const IntervalRow& row : *ready) {
    if (row.started_at < cutoff) {
      auto given_up = give_up(
          engine.queue(), row.interval_id,
          fmt::format("Older than the {}-day upload window; the server no longer accepts it.", kUploadWindowDays),
          engine.now_seconds());
      if (!given_up) {
        log.error("interval {} not uploaded: {}", row.interval_id, queue_failure_text(local_failure(given_up.error())));
        return PassQueueFailure{given_up.error().message};
      }
      continue;
    }
    auto answer = upload_segment(engine, lease, row, limits);
    if (!answer) {
      if (auto ended = record_failure(engine, row.interval_id, answer.error())) return *ended;
      continue;
    }
    ++uploaded;
    if (answer->status == kDuplicate)
      log.info("interval {} was already on the server (idempotent retry)", row.interval_id);
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    state.sync.clock_drift_seconds = answer->clock_drift_seconds;
    state.sync.clock_drift_flagged = answer->clock_drift_flagged;
    // Only the queue figures change with an upload; today's total and the limit usage wait for
    // the end of the run. Counting scans every waiting row, so while a long backlog drains the
    // figures are refreshed at most once a second (and always when the run ends).
    const std::int64_t mono = engine.monotonic_ms();
    if (state.session && mono - last_counted_ms >= kCountsEveryMs) {
      last_counted_ms = mono;
      // A failing read keeps the figures shown so far; the end of the run counts again.
      auto figures = db::read_queue_figures(engine.queue(), state.session->user.id);
      log::warn_if_failed(log::kSync, "count the queued data", figures);
      if (figures) {
        state.sync.counts = figures->counts;
        state.sync.last_failure = std::move(figures->last_failure);
      }
    }
  }

  auto notes = upload_notes(engine, lease.client, employee);
  if (!notes) {
    if (const auto* local = std::get_if<QueueFailure>(&notes.error())) return PassQueueFailure{local->text};
    if (const std::string* offline = std::get<api::ApiError>(notes.error()).offline_text())
      return PassOffline{*offline};
    return PassUnauthorized{};
  }
  return uploaded;
}

std::int64_t run_upload(Engine& engine, const UploadLimits& limits) {
  {
    auto held = engine.lock_state();
    if (engine.now_seconds() < engine.state(held).sync.queue_retry_at) return 0;
  }
  auto lease = api_client(engine, limits.api);
  if (!lease) return 0;
  // With nothing due the run reaches no server: it cannot tell whether the agent is online and
  // has synced nothing, so the upload state stays as it was (an offline agent whose segments
  // wait out their back-off would otherwise show as online and just synced).
  if (auto ready = read_ready(engine, lease->user.id, engine.now_seconds());
      ready && ready->empty() && !notes_due(engine, lease->user.id)) {
    auto held = engine.lock_state();
    refresh_counts_or_log(engine, engine.state(held));
    return 0;
  }
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    state.sync.syncing = true;
    refresh_counts_or_log(engine, state);
  }

  std::int64_t total = 0;
  PassOutcome outcome;
  for (;;) {
    outcome = upload_pass(engine, *lease, limits);
    const auto* n = std::get_if<std::int64_t>(&outcome);
    if (!n) break;
    total += *n;
    if (*n < kSegmentsPerPass) break;
  }

  if (std::holds_alternative<std::int64_t>(outcome)) {
    {
      auto held = engine.lock_state();
      EngineState& state = engine.state(held);
      state.sync.online = true;
      state.sync.syncing = false;
      state.sync.last_error.reset();
      state.sync.last_sync_at_ms = engine.now_ms();
      state.sync.queue_failures = 0;
      state.sync.queue_retry_at = 0;
      refresh_counts_or_log(engine, state);
    }
    if (total > 0) log::get(log::kSync).info("synced {} interval(s)", total);
  } else if (const auto* offline = std::get_if<PassOffline>(&outcome)) {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    state.sync.online = false;
    state.sync.syncing = false;
    state.sync.last_error = offline->text;
    refresh_counts_or_log(engine, state);
  } else if (const auto* local = std::get_if<PassQueueFailure>(&outcome)) {
    // The server may well be reachable: `online` stays as it was.
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    state.sync.syncing = false;
    state.sync.last_error = queue_failure_text(QueueFailure{local->text});
    state.sync.queue_retry_at = engine.now_seconds() + backoff_delay(state.sync.queue_failures, false);
    ++state.sync.queue_failures;
    refresh_counts_or_log(engine, state);
  } else {
    {
      auto held = engine.lock_state();
      EngineState& state = engine.state(held);
      state.sync.syncing = false;
      refresh_counts_or_log(engine, state);
    }
    note_unauthorized(engine, *lease);
  }
  return total;
}

Result<nlohmann::ordered_json> sync_now(Engine& engine) {
  log::warn_if_failed(log::kSync, "reset the network back-off", db::reset_network_backoff(engine.queue()));
  {
    // The employee asks for it (perhaps after freeing disk space): the queue's back-off ends.
    auto held = engine.lock_state();
    engine.state(held).sync.queue_retry_at = 0;
  }
  engine.heartbeat_wakeup().raise();
  engine.request_upload();
  run_upload(engine);
  return engine.snapshot();
}

namespace {

// Real time: the engine's wake-up, and a notification nobody raises for the settle time.
class ClockWaits final : public WorkerWaits {
 public:
  explicit ClockWaits(Notify& wakeup) : wakeup_(wakeup) {}
  Notify::Wake for_wakeup(std::chrono::milliseconds timeout, std::stop_token stop) override {
    return wakeup_.wait_for(timeout, stop);
  }
  bool settle(std::chrono::milliseconds delay, std::stop_token stop) override {
    Notify never_raised;
    return never_raised.wait_for(delay, stop) != Notify::Wake::Stopped;
  }

 private:
  Notify& wakeup_;
};

}  // namespace

void upload_worker_loop(Engine& engine, std::stop_token stop, WorkerTiming timing, UploadLimits limits) {
  ClockWaits waits(engine.upload_wakeup());
  upload_worker_loop(engine, stop, waits, timing, limits);
}

void upload_worker_loop(Engine& engine, std::stop_token stop, WorkerWaits& waits, WorkerTiming timing,
                        UploadLimits limits) {
  while (!stop.stop_requested()) {
    const Notify::Wake wake = waits.for_wakeup(timing.period, stop);
    if (wake == Notify::Wake::Stopped) return;
    // Changes tend to come in bursts (a slot end closes one segment and opens the next).
    if (wake == Notify::Wake::Raised && !waits.settle(timing.settle, stop)) return;
    try {
      run_upload(engine, limits);
    } catch (const std::exception& error) {
      log::get(log::kSync).error("upload run failed: {}", error.what());
    }
  }
}

}  // namespace vantore::sync
