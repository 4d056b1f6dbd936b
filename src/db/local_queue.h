#pragma once
// The one handle on the local SQLite queue "vantore-queue.sqlite3": its start sequence
// (settings, schema, migrations), the key-value table and the helpers several modules share.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/db_error.h"

namespace vantore::db {

inline constexpr const char* kQueueFileName = "vantore-queue.sqlite3";
inline constexpr int kSchemaVersion = 4;

class LocalQueue {
 public:
  // open_local_queue: creates the directory (user-only), opens the file, applies the
  // connection settings, the base schema and every missing migration.
  static DbResult<std::shared_ptr<LocalQueue>> open(const std::filesystem::path& data_dir);

  DbResult<std::optional<std::string>> kv_get(std::string_view key);
  DbResult<void> kv_set(std::string_view key, std::string_view value);
  DbResult<void> kv_delete(std::string_view key);

  // Paths of screenshot files still on disk for rows matching `condition`, a fixed SQL
  // condition text of the caller (never outside input) bound with `params`.
  DbResult<std::vector<std::string>> screenshot_paths_where(std::string_view condition, const SqlParams& params);
  // Deletes the site rows of the segments matching `condition` (same rule as above).
  DbResult<void> delete_sites_where(std::string_view condition, const SqlParams& params);

  // Refreshes the query planner's statistics of the segment table, so that the range queries
  // over days and weeks can use the pending index instead of scanning every row.
  DbResult<void> refresh_statistics();

  // Runs `fn(Connection&)` with the connection locked; the lock is released on return.
  template <class Fn>
  auto with_connection(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(connection_);
  }

  const std::filesystem::path& file_path() const { return file_path_; }

 private:
  LocalQueue(Connection connection, std::filesystem::path file_path)
      : connection_(std::move(connection)), file_path_(std::move(file_path)) {}

  std::mutex mutex_;
  Connection connection_;
  std::filesystem::path file_path_;
};

// The same two helpers on a connection whose lock the caller already holds, for steps that
// must run several statements under one hold of the lock.
DbResult<std::vector<std::string>> screenshot_paths_where(Connection& db, std::string_view condition,
                                                          const SqlParams& params);
DbResult<void> delete_sites_where(Connection& db, std::string_view condition, const SqlParams& params);

// Removes each file (a missing one silently), logging any other failure as a warning, then
// removes its folder if that is now empty. Never fails; call it without the database lock.
void delete_screenshot_files(const std::vector<std::string>& paths);

// The installation's device identifier from `device_id`: a stored UUID is kept; anything
// else is replaced by a new version-4 UUID, stored before it is returned.
DbResult<std::string> load_or_create_device_id(LocalQueue& queue);

}  // namespace vantore::db
