#pragma once
// Bringing the queue back to a consistent state after the previous run ended without closing
// its segment, and keeping it from growing for ever. Start-up runs, in this order:
// recover_open_segments, release_holds, purge_uploaded, purge_failed_files,
// remove_stray_screenshot_files; the tick loop repeats the two purges once an hour.

#include <cstdint>
#include <filesystem>

#include "db/db_error.h"
#include "db/local_queue.h"

namespace vantore::db {

// How long an uploaded segment stays (from `synced_at`), and how long the image files of a
// given-up segment stay (from `failed_at`), in seconds.
inline constexpr std::int64_t kUploadedRetentionSeconds = 1'209'600;   // 14 days
inline constexpr std::int64_t kFailedFilesRetentionSeconds = 604'800;  // 7 days
// A screenshot of a segment left open is kept only up to this long after the segment's
// recorded end: the row is saved every 30 seconds, so later images belong to lost time.
inline constexpr std::int64_t kRecoveryToleranceMs = 30'000;

// Closes the segments left open: empty ones go with their sites, screenshot rows and files;
// screenshots taken after the recorded end go; the rest are closed without holds. All
// statements run under one hold of the lock; files are removed after it. Answers how many
// rows were closed. A failing statement is returned (earlier statements stay done).
DbResult<std::int64_t> recover_open_segments(LocalQueue& queue);

// Idle decisions pending when the previous run ended are not asked again: the rows are
// uploaded as recorded. Failures are ignored.
void release_holds(LocalQueue& queue);

// Deletes segments uploaded more than 14 days before `now_seconds`, with their site rows (and,
// by the cascade, their screenshot rows). Failures are ignored.
void purge_uploaded(LocalQueue& queue, std::int64_t now_seconds);

// Removes the image files of segments given up more than 7 days before `now_seconds` and marks
// their rows `file_deleted`; the rows stay for the employee to resolve. Failures are ignored
// and then no file is removed.
void purge_failed_files(LocalQueue& queue, std::int64_t now_seconds);

// Removes the image files in the segment folders of `screenshots_dir` that no queued
// screenshot needs: those of no row, and those of rows already done with (marked deleted, or
// of an uploaded segment). A run that ends between writing a file and storing its row, or
// between updating the queue and removing the files it no longer lists, leaves such files.
// Empty segment folders go too. Runs before anything else uses the folder. Answers how many
// files were removed; when the queue cannot be read nothing is removed.
std::int64_t remove_stray_screenshot_files(LocalQueue& queue, const std::filesystem::path& screenshots_dir);

// The retention steps as the hourly maintenance runs them.
void run_retention(LocalQueue& queue, std::int64_t now_seconds);

}  // namespace vantore::db
