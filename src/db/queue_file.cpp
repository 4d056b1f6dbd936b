#include "db/queue_file.h"

#include <string>
#include <system_error>
#include <thread>

#include "support/log.h"
#include "support/path_text.h"
#include "support/rfc3339.h"

namespace vantore::db {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// Moves the file and whichever journal files exist beside it; the journals keep SQLite's
// naming next to the moved file, so the copy opens with what was in them.
DbResult<fs::path> move_aside(const fs::path& data_dir, std::int64_t now_ms) {
  const fs::path file = data_dir / kQueueFileName;
  fs::path target = data_dir / damaged_copy_name(now_ms);
  for (int n = 2; fs::exists(target); ++n) target = data_dir / (damaged_copy_name(now_ms) + "-" + std::to_string(n));
  std::error_code ec;
  fs::rename(file, target, ec);
  if (ec) return std::unexpected(DbError{"cannot move the damaged " + path_to_utf8(file) + " aside: " + ec.message()});
  for (const char* suffix : kJournalSuffixes) {
    fs::path from = file, to = target;
    from += suffix;
    to += suffix;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
    // A journal left behind would be read into the new file, so this is a failure too.
    if (ec) return std::unexpected(DbError{"cannot move " + path_to_utf8(from) + " aside: " + ec.message()});
  }
  return target;
}

}  // namespace

std::string damaged_copy_name(std::int64_t now_ms) {
  // 2026-01-31T09:05:00.250Z → 20260131T090500Z: no characters a file name may not hold.
  std::string stamp;
  for (char c : format_rfc3339_seconds(floor_div(now_ms, 1000))) {
    if (c == '.') break;
    if (c != '-' && c != ':') stamp += c;
  }
  return std::string(kQueueFileName) + ".damaged-" + stamp + "Z";
}

DbResult<OpenedQueue> open_queue_file(const fs::path& data_dir, std::int64_t now_ms, const QueuePatience& patience) {
  auto& log = log::get(log::kDb);
  const auto give_up_at = std::chrono::steady_clock::now() + patience.while_locked;
  OpenedQueue opened;
  for (;;) {
    auto queue = LocalQueue::open(data_dir);
    if (queue) {
      opened.queue = std::move(*queue);
      return opened;
    }
    const DbError& error = queue.error();
    if (is_locked(error) && std::chrono::steady_clock::now() < give_up_at) {
      log.warn("the local queue is locked by another program ({}); trying again", error.message);
      std::this_thread::sleep_for(patience.between_tries);
      continue;
    }
    if (!is_damaged(error) || opened.damaged_copy) return std::unexpected(error);
    // The connection is closed by now, so the files can be moved (Windows refuses open ones).
    auto moved = move_aside(data_dir, now_ms);
    if (!moved) return std::unexpected(moved.error());
    log.error("the local queue {} is damaged ({}); moved it aside as {} and started a new queue",
              path_to_utf8(data_dir / kQueueFileName), error.message, path_to_utf8(*moved));
    opened.damaged_copy = *moved;
  }
}

}  // namespace vantore::db
