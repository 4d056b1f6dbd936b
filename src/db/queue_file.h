#pragma once
// Opening the queue file at start-up when it may be damaged or held by another program.
// A damaged file is never deleted: it is moved aside, with its journal files, under a name
// that says when, and a new queue is started so that tracking can go on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "db/db_error.h"
#include "db/local_queue.h"

namespace vantore::db {

struct QueuePatience {
  // How long a file locked by another program (a backup or virus scanner) is waited for.
  std::chrono::milliseconds while_locked{std::chrono::seconds(60)};
  std::chrono::milliseconds between_tries{std::chrono::seconds(2)};
};

struct OpenedQueue {
  std::shared_ptr<LocalQueue> queue;
  // Where the damaged file went, when it had to be moved aside.
  std::optional<std::filesystem::path> damaged_copy;
};

// open_local_queue with the two recoveries above; `now_ms` names the damaged copy.
DbResult<OpenedQueue> open_queue_file(const std::filesystem::path& data_dir, std::int64_t now_ms,
                                      const QueuePatience& patience = {});

// "vantore-queue.sqlite3.damaged-20260131T090500Z" for that instant (UTC).
std::string damaged_copy_name(std::int64_t now_ms);

}  // namespace vantore::db
