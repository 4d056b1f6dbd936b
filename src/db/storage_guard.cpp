#include "db/storage_guard.h"

#include <fmt/format.h>

#include <iterator>

#include "support/log.h"

namespace vantore::db {

namespace {

constexpr const char* kUnsentBytes =
    "SELECT COALESCE(SUM(s.file_size_bytes), 0) FROM local_screenshots s JOIN local_intervals i USING (interval_id) "
    "WHERE i.synced = 0 AND s.uploaded = 0 AND s.file_deleted = 0";
constexpr const char* kUnsentOldestFirst =
    "SELECT s.screenshot_id, s.file_path, s.file_size_bytes FROM local_screenshots s JOIN local_intervals i USING "
    "(interval_id) WHERE i.synced = 0 AND s.uploaded = 0 AND s.file_deleted = 0 ORDER BY s.captured_at ASC, "
    "s.monitor_index ASC";
constexpr const char* kDeleteScreenshot = "DELETE FROM local_screenshots WHERE screenshot_id = ?1";
constexpr std::int64_t kBytesPerMegabyte = 1'048'576;

}  // namespace

std::int64_t unsent_screenshot_bytes(LocalQueue& queue) {
  auto bytes = queue.with_connection([](Connection& db) { return db.query_int64(kUnsentBytes); });
  return bytes ? bytes->value_or(0) : 0;
}

void trim_screenshot_queue(LocalQueue& queue) {
  std::vector<std::string> paths;
  auto trimmed = queue.with_connection([&](Connection& db) {
    return db.transaction([&](Connection& tx) -> DbResult<void> {
      struct Shot {
        std::string id, path;
        std::int64_t size;
      };
      std::vector<Shot> shots;
      std::int64_t total = 0;
      auto read = tx.query(kUnsentOldestFirst, {}, [&](const Row& row) {
        shots.push_back({row.text("screenshot_id"), row.text("file_path"), row.int64("file_size_bytes")});
        total += shots.back().size;
      });
      if (!read) return read;
      for (const auto& shot : shots) {
        if (total <= kScreenshotQueueLimit) break;
        if (auto r = tx.execute(kDeleteScreenshot, {shot.id}); !r) return std::unexpected(r.error());
        paths.push_back(shot.path);
        total -= shot.size;
      }
      return {};
    });
  });
  if (!trimmed) {
    log::get(log::kEngine).error("could not trim the screenshot queue: {}", trimmed.error().message);
    return;
  }
  log::get(log::kEngine)
      .warn("screenshot queue over {} bytes: dropped {} oldest unsent screenshot(s)", kScreenshotQueueLimit,
            paths.size());
  delete_screenshot_files(paths);
}

StorageCheck check_storage(LocalQueue& queue, std::optional<std::uint64_t> free_bytes, bool was_queue_full) {
  StorageCheck check;
  check.queued_bytes = unsent_screenshot_bytes(queue);
  if (check.queued_bytes > kScreenshotQueueLimit) {
    trim_screenshot_queue(queue);
    check.queued_bytes = unsent_screenshot_bytes(queue);
  }
  const bool disk_short = free_bytes && *free_bytes < kFreeDiskMinimum;
  if (disk_short) check.pause = StoragePause::DiskLow;
  else if (check.queued_bytes >= kPauseThreshold) check.pause = StoragePause::QueueFull;
  else if (check.queued_bytes >= kResumeThreshold && was_queue_full) check.pause = StoragePause::QueueFull;
  return check;
}

const char* to_string(StoragePause pause) {
  return pause == StoragePause::DiskLow ? "DISK_LOW" : pause == StoragePause::QueueFull ? "QUEUE_FULL" : "";
}

std::string storage_message(const StorageCheck& check) {
  std::string message;
  write_storage_message(check, message);
  return message;
}

void write_storage_message(const StorageCheck& check, std::string& into) {
  if (check.pause == StoragePause::DiskLow) {
    into.assign(
        "Screenshots are paused because your disk is almost full (less than 200 MB free). Time is still tracked.");
    return;
  }
  into.clear();
  fmt::format_to(std::back_inserter(into),
                 "Screenshots are paused: {} MB are waiting to upload. Time is still tracked. Connect to the internet "
                 "so they can upload.",
                 check.queued_bytes / kBytesPerMegabyte);
}

}  // namespace vantore::db
