#include "db/recovery.h"

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/log.h"
#include "support/path_text.h"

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
constexpr const char* kCloseOpen =
    "UPDATE local_intervals SET is_open = 0, held = 0, hold_until = NULL WHERE is_open = 1";

constexpr const char* kReleaseHolds =
    "UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0 AND (held = 1 OR hold_until IS NOT NULL)";

constexpr const char* kUploadedBefore = "synced = 1 AND synced_at < ?1";
constexpr const char* kDeleteUploadedBefore = "DELETE FROM local_intervals WHERE synced = 1 AND synced_at < ?1";

constexpr const char* kFailedBeforeShots =
    "interval_id IN (SELECT interval_id FROM local_intervals WHERE failed = 1 AND failed_at < ?1)";
constexpr const char* kMarkFailedFilesDeleted =
    "UPDATE local_screenshots SET file_deleted = 1 WHERE file_deleted = 0 AND interval_id IN (SELECT interval_id FROM "
    "local_intervals WHERE failed = 1 AND failed_at < ?1)";

// The files the queue still needs: screenshots not yet removed of segments not yet uploaded.
constexpr const char* kNeededFiles =
    "SELECT file_path FROM local_screenshots WHERE file_deleted = 0 AND interval_id IN (SELECT interval_id FROM "
    "local_intervals WHERE synced = 0)";

// A file's place as the folder of its segment and its own name, so that the same file matches
// however the data directory's path was spelt when its row was written.
std::string segment_and_name(const std::filesystem::path& file) {
  return path_to_utf8(file.parent_path().filename() / file.filename());
}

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
  if (*closed > 0) log::get(log::kEngine).info("recovered {} interval(s) left open by a previous run", *closed);
  return closed;
}

void release_holds(LocalQueue& queue) {
  log::warn_if_failed(log::kDb, "release the held intervals",
                      queue.with_connection([](Connection& db) { return db.execute(kReleaseHolds); }));
}

void purge_uploaded(LocalQueue& queue, std::int64_t now_seconds) {
  const std::int64_t before = now_seconds - kUploadedRetentionSeconds;
  if (auto sites = queue.delete_sites_where(kUploadedBefore, {before}); !sites) return;
  log::warn_if_failed(log::kDb, "remove uploaded intervals past retention", queue.with_connection([&](Connection& db) {
    return db.execute(kDeleteUploadedBefore, {before});
  }));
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

std::int64_t remove_stray_screenshot_files(LocalQueue& queue, const std::filesystem::path& screenshots_dir) {
  namespace fs = std::filesystem;
  std::set<std::string> needed;
  auto read = queue.with_connection([&](Connection& db) {
    return db.query(kNeededFiles, {},
                    [&](const Row& row) { needed.insert(segment_and_name(path_from_utf8(row.text(0)))); });
  });
  if (!read) {
    log::get(log::kDb).warn("could not look for stray screenshot files: {}", read.error().message);
    return 0;
  }
  std::vector<std::string> stray;
  std::vector<fs::path> folders;
  std::error_code error;
  try {
    for (const auto& folder : fs::directory_iterator(screenshots_dir, error)) {
      if (!folder.is_directory(error)) continue;
      folders.push_back(folder.path());
      for (const auto& file : fs::directory_iterator(folder.path(), error))
        if (file.is_regular_file(error) && !needed.contains(segment_and_name(file.path())))
          stray.push_back(path_to_utf8(file.path()));
    }
  } catch (const fs::filesystem_error& failure) {
    // What was found so far is still stray; the rest waits for the next start.
    log::get(log::kDb).warn("could not look through {}: {}", path_to_utf8(screenshots_dir), failure.what());
  }
  delete_screenshot_files(stray);
  for (const auto& folder : folders) fs::remove(folder, error);  // only an empty one goes
  if (!stray.empty())
    log::get(log::kDb).info("removed {} screenshot file(s) that no queued screenshot needs", stray.size());
  return static_cast<std::int64_t>(stray.size());
}

void run_retention(LocalQueue& queue, std::int64_t now_seconds) {
  purge_uploaded(queue, now_seconds);
  purge_failed_files(queue, now_seconds);
}

}  // namespace vantore::db
