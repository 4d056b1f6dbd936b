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
  if (auto read = read_queue_figures(db, employee_id, figures.counts, figures.last_failure); !read)
    return std::unexpected(read.error());
  return figures;
}

DbResult<void> read_queue_figures(Connection& db, std::string_view employee_id, QueueCounts& counts,
                                  std::optional<std::string>& last_failure) {
  QueueCounts read;
  auto counted = db.query(kQueueCounts, {employee_id}, [&](const Row& row) {
    read = QueueCounts{row.int64("queued_intervals"), row.int64("queued_screenshots"), row.int64("held_intervals"),
                       row.int64("failing_intervals"), row.int64("failed_intervals")};
  });
  if (!counted) return counted;
  counts = read;
  bool found = false;
  if (counts.failed_intervals >= 1) {
    log::warn_if_failed(log::kDb, "read the last upload failure",
                        db.query(kLastFailure, {employee_id}, [&](const Row& row) {
                          if (row.is_null(0)) return;
                          found = true;
                          // Into the text already held: the same failure read again costs no allocation.
                          if (last_failure) last_failure->assign(row.text_view(0));
                          else last_failure.emplace(row.text_view(0));
                        }));
  }
  if (!found) last_failure.reset();
  return {};
}

}  // namespace vantore::db
