#include "sync/retry_policy.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/limits.h"
#include "engine/segments.h"
#include "support/log.h"

namespace vantore::sync {

namespace {

constexpr const char* kAttemptsOf = "SELECT sync_attempts FROM local_intervals WHERE interval_id = ?1";
constexpr const char* kRecordRetry =
    "UPDATE local_intervals SET sync_attempts = sync_attempts + 1, last_error = ?2, next_attempt_at = ?3 WHERE "
    "interval_id = ?1";
constexpr const char* kGiveUp =
    "UPDATE local_intervals SET failed = 1, failed_at = ?3, last_error = ?2, sync_attempts = sync_attempts + 1 WHERE "
    "interval_id = ?1 AND synced = 0";
constexpr const char* kRequeueFailed =
    "UPDATE local_intervals SET failed = 0, failed_at = NULL, next_attempt_at = 0, sync_attempts = 0 WHERE "
    "employee_id = ?1 AND synced = 0 AND failed = 1";
constexpr const char* kFailedShotsOf =
    "interval_id IN (SELECT interval_id FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1)";
constexpr const char* kFailedOf = "employee_id = ?1 AND synced = 0 AND failed = 1";
constexpr const char* kDeleteFailed =
    "DELETE FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1";

// Codes that are always worth another attempt, whatever the status says.
constexpr std::string_view kAlwaysRetried[] = {"SCREENSHOT_NOT_UPLOADED", "INTERVAL_IN_FUTURE", "S3_PUT_FAILED"};

bool mentions_suspend(std::string message) {
  std::transform(message.begin(), message.end(), message.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return message.find("suspend") != std::string::npos;
}

}  // namespace

std::string failure_text(const api::ApiError& error) { return api::to_string(error); }

std::string queue_failure_text(const QueueFailure& failure) { return "LOCAL_DB_ERROR: " + failure.text; }

api::ApiError as_transport_failure(api::ApiError error) {
  const auto* refused = error.api();
  if (!refused || !refused->foreign_body) return error;
  return api::ApiError::offline(fmt::format("HTTP {} answered by something other than the Vantore server: {}",
                                            refused->status, refused->message));
}

FailureClass classify(const api::ApiError& error) {
  const auto* refused = error.api();
  if (!refused) return FailureClass::Retry;
  if (refused->status == 403 && mentions_suspend(refused->message)) return FailureClass::Suspended;
  for (auto code : kAlwaysRetried)
    if (refused->code == code) return FailureClass::Retry;
  const auto status = refused->status;
  if (status >= 400 && status <= 499 && status != 401 && status != 408 && status != 409 && status != 429)
    return FailureClass::Permanent;
  return FailureClass::Retry;
}

std::int64_t backoff_delay(std::int64_t failures_before, bool suspended) {
  if (suspended) return kSuspendedDelaySeconds;
  const std::int64_t exponent = std::clamp<std::int64_t>(failures_before, 0, 7);
  return std::min(kBaseDelaySeconds << exponent, kMaxDelaySeconds);
}

db::DbResult<void> schedule_retry(db::LocalQueue& queue, const std::string& interval_id, const std::string& text,
                                  bool suspended, std::int64_t now_seconds) {
  return queue.with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto attempts = db.query_int64(kAttemptsOf, {interval_id});
    if (!attempts) return std::unexpected(attempts.error());
    if (!*attempts) return {};  // the row is gone
    const std::int64_t next = now_seconds + backoff_delay(**attempts, suspended);
    if (auto r = db.execute(kRecordRetry, {interval_id, text, next}); !r) return std::unexpected(r.error());
    return {};
  });
}

db::DbResult<void> give_up(db::LocalQueue& queue, const std::string& interval_id, const std::string& message,
                           std::int64_t now_seconds) {
  auto done = queue.with_connection([&](db::Connection& db) {
    return db.execute(kGiveUp, {interval_id, message, now_seconds});
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<nlohmann::ordered_json> resolve_failed(Engine& engine, bool retry) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (state.session) {
    const std::string employee = state.session->user.id;
    if (retry) {
      auto requeued =
          engine.queue().with_connection([&](db::Connection& db) { return db.execute(kRequeueFailed, {employee}); });
      if (!requeued) return std::unexpected(db::to_command_error(requeued.error()));
      engine.request_upload();
    } else {
      std::vector<std::string> files;
      auto discarded = engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
        auto paths = db::screenshot_paths_where(db, kFailedShotsOf, {employee});
        if (!paths) return std::unexpected(paths.error());
        if (auto sites = db::delete_sites_where(db, kFailedOf, {employee}); !sites) return sites;
        if (auto removed = db.execute(kDeleteFailed, {employee}); !removed) return std::unexpected(removed.error());
        files = std::move(*paths);
        return {};
      });
      if (!discarded) return std::unexpected(db::to_command_error(discarded.error()));
      db::delete_screenshot_files(files);
      forget_discarded_usage(state.limits);
    }
  }
  if (auto counted = refresh_counts(engine, state); !counted) return std::unexpected(counted.error());
  return engine.snapshot_locked(held);
}

}  // namespace vantore::sync
