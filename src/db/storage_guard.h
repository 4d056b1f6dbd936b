#pragma once
// The storage guard: keeps the backlog of unsent screenshot files bounded and pauses
// screenshots (never time tracking) when the backlog or the disk runs full.

#include <cstdint>
#include <optional>
#include <string>

#include "db/local_queue.h"

namespace vantore::db {

inline constexpr std::int64_t kScreenshotQueueLimit = 2'147'483'648;
inline constexpr std::int64_t kPauseThreshold = kScreenshotQueueLimit / 100 * 95;
inline constexpr std::int64_t kResumeThreshold = kScreenshotQueueLimit / 100 * 90;
inline constexpr std::uint64_t kFreeDiskMinimum = 209'715'200;

enum class StoragePause { None, QueueFull, DiskLow };

struct StorageCheck {
  std::int64_t queued_bytes = 0;
  StoragePause pause = StoragePause::None;
};

// Unsent screenshot bytes of every employee; a failing query counts as 0.
std::int64_t unsent_screenshot_bytes(LocalQueue& queue);

// Drops the oldest unsent screenshots while the backlog is over the limit (rows first, in one
// transaction, then their files). Logs what it did.
void trim_screenshot_queue(LocalQueue& queue);

// One check: trim if needed, measure, and decide with the free space (unknown: enough).
StorageCheck check_storage(LocalQueue& queue, std::optional<std::uint64_t> free_bytes, bool was_queue_full);

// "QUEUE_FULL" / "DISK_LOW" and the sentence for the employee; the second form writes it over
// `into`, reusing its storage (the check repeats every half minute while paused).
const char* to_string(StoragePause pause);
std::string storage_message(const StorageCheck& check);
void write_storage_message(const StorageCheck& check, std::string& into);

}  // namespace vantore::db
