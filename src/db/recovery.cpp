#include "db/recovery.h"

#include <string>
#include <vector>

#include "support/log.h"

namespace vantore::db {

namespace {

// Open segments that never covered any time.
constexpr const char* kEmptyOpenShots =
    "interval_id IN (SELECT interval_id FROM local_intervals WHERE is_open = 1 AND total_seconds <= 0)";
constexpr const char* kEmptyOpen = "is_open = 1 AND total_seconds <= 0";
constexpr const char* kDeleteEmptyOpen = "DELETE FROM local_intervals WHERE is_open = 1 AND total_seconds <= 0";
// Screenshots of open segments captured later than the tolerance after the recorded end.
constexpr const char* kLateShots =
    "screenshot_id IN (SELECT s.screenshot_id FROM local_screenshots s JOIN local_intervals i USING (interval_id) "
    "WHERE i.is_open = 1 AND s.captured_at > i.ended_at + 30000)";
constexpr const char* kDeleteLateShots =
    "DELETE FROM local_screenshots WHERE screenshot_id IN ( SELECT s.screenshot_id FROM local_screenshots s JOIN "
    "local_intervals i USING (interval_id) WHERE i.is_open = 1 AND s.captured_at > i.ended_at + 30000)";
constexpr const char* kCloseOpen = "UPDATE local_intervals SET is_open = 0, held = 0, hold_until = NULL WHERE is_open = 1";

constexpr const char* kReleaseHolds =
    "UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0 AND (held = 1 OR hold_until IS NOT NULL)";

constexpr const char* kUploadedBefore = "synced = 1 AND synced_at < ?1";
constexpr const char* kDeleteUploadedBefore = "DELETE FROM local_intervals WHERE synced = 1 AND synced_at < ?1";

constexpr const char* kFailedBeforeShots =
    "interval_id IN (SELECT interval_id FROM local_intervals WHERE failed = 1 AND failed_at < ?1)";
constexpr const char* kMarkFailedFilesDeleted =
    "UPDATE local_screenshots SET file_deleted = 1 WHERE file_deleted = 0 AND interval_id IN (SELECT interval_id FROM "
    "local_intervals WHERE failed = 1 AND failed_at < ?1)";

}  // namespace

DbResult<std::int64_t> recover_open_segments(LocalQueue& queue) {
  // Files are removed only for rows that are gone, even when a later statement fails.
  std::vector<std::string> files;
  auto closed = queue.with_connection([&](Connection& db) -> DbResult<std::int64_t> {
    auto empty_files = screenshot_paths_where(db, kEmptyOpenShots, {});
    if (!empty_files) return std::unexpected(empty_files.error());
    if (auto sites = delete_sites_where(db, kEmptyOpen, {}); !sites) return std::unexpected(sites.error());
    if (auto removed = db.execute(kDeleteEmptyOpen); !removed) return std::unexpected(removed.error());
    files = std::move(*empty_files);
    auto late_files = screenshot_paths_where(db, kLateShots, {});
    if (!late_files) return std::unexpected(late_files.error());
    if (auto removed = db.execute(kDeleteLateShots); !removed) return std::unexpected(removed.error());
    files.insert(files.end(), late_files->begin(), late_files->end());
    return db.execute(kCloseOpen);
  });
  delete_screenshot_files(files);
  if (!closed) return closed;
  if (*closed > 0)
    log::get(log::kEngine).info("recovered {} interval(s) left open by a previous run", *closed);
  return closed;
}

void release_holds(LocalQueue& queue) {
  (void)queue.with_connection([](Connection& db) { return db.execute(kReleaseHolds); });
}

void purge_uploaded(LocalQueue& queue, std::int64_t now_seconds) {
  const std::int64_t before = now_seconds - kUploadedRetentionSeconds;
  if (auto sites = queue.delete_sites_where(kUploadedBefore, {before}); !sites) return;
  (void)queue.with_connection([&](Connection& db) { return db.execute(kDeleteUploadedBefore, {before}); });
}

void purge_failed_files(LocalQueue& queue, std::int64_t now_seconds) {
  const std::int64_t before = now_seconds - kFailedFilesRetentionSeconds;
  auto files = queue.with_connection([&](Connection& db) -> DbResult<std::vector<std::string>> {
    auto paths = screenshot_paths_where(db, kFailedBeforeShots, {before});
    if (!paths) return paths;
    if (auto marked = db.execute(kMarkFailedFilesDeleted, {before}); !marked) return std::unexpected(marked.error());
    return paths;
  });
  if (files) delete_screenshot_files(*files);
}

void run_retention(LocalQueue& queue, std::int64_t now_seconds) {
  purge_uploaded(queue, now_seconds);
  purge_failed_files(queue, now_seconds);
}

}  // namespace vantore::db
