#include "db/queue_figures.h"

#include "support/log.h"

namespace vantore::db {

namespace {

// An employee without a row has nothing queued.
constexpr const char* kQueueCounts =
    "SELECT queued_intervals, queued_screenshots, held_intervals, failing_intervals, failed_intervals FROM "
    "local_queue_figures WHERE employee_id = ?1";
constexpr const char* kLastFailure =
    "SELECT last_error FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1 ORDER BY failed_at "
    "DESC LIMIT 1";

}  // namespace

DbResult<QueueFigures> read_queue_figures(LocalQueue& queue, const std::string& employee_id) {
  return queue.with_connection([&](Connection& db) { return read_queue_figures(db, employee_id); });
}

DbResult<QueueFigures> read_queue_figures(Connection& db, const std::string& employee_id) {
  QueueFigures figures;
  auto counted = db.query(kQueueCounts, {employee_id}, [&](const Row& row) {
    figures.counts =
        QueueCounts{row.int64("queued_intervals"), row.int64("queued_screenshots"), row.int64("held_intervals"),
                    row.int64("failing_intervals"), row.int64("failed_intervals")};
  });
  if (!counted) return std::unexpected(counted.error());
  if (figures.counts.failed_intervals < 1) return figures;
  log::warn_if_failed(
      log::kDb, "read the last upload failure",
      db.query(kLastFailure, {employee_id}, [&](const Row& row) { figures.last_failure = row.optional_text(0); }));
  return figures;
}

}  // namespace vantore::db
