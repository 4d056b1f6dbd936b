#include "db/local_queue.h"

#include <chrono>
#include <string>
#include <system_error>

#include "db/schema.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/uuid.h"

namespace vantore::db {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The file holds the session and possibly a refresh token: only the current user may read
// the folder and the database with its journal files. On Windows std::filesystem maps
// these to the read-only attribute only, which these values leave unset.
constexpr fs::perms kPrivateDirPerms = fs::perms::owner_all;
constexpr fs::perms kPrivateFilePerms = fs::perms::owner_read | fs::perms::owner_write;

DbError fs_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return DbError{std::string(what) + " " + path_to_utf8(path) + ": " + ec.message()};
}

DbResult<void> create_private_directory(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs_error("could not create data directory", dir, ec));
  fs::permissions(dir, kPrivateDirPerms, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(fs_error("could not restrict access to", dir, ec));
  return {};
}

// Narrows the database file and any journal files beside it to the current user; files
// that do not exist (yet) are skipped.
DbResult<void> restrict_database_files(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path path = file;
    path += suffix;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) continue;
    if ((status.permissions() & ~kPrivateFilePerms) == fs::perms::none) continue;
    fs::permissions(path, kPrivateFilePerms, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(fs_error("could not restrict access to", path, ec));
  }
  return {};
}

DbResult<void> run_migrations(Connection& connection) {
  auto version = connection.query_int64(sql::kReadUserVersion);
  if (!version) return std::unexpected(version.error());
  const std::int64_t current = version->value_or(0) < 0 ? 0 : version->value_or(0);

  for (const auto& migration : sql::kMigrations) {
    if (migration.version <= current) continue;
    auto applied = connection.transaction([&](Connection& c) -> DbResult<void> {
      if (auto done = c.exec_script(migration.script); !done) return done;
      return c.exec_script(std::string(sql::kSetUserVersionPrefix) + std::to_string(migration.version));
    });
    if (!applied) return applied;
    log::get(log::kDb).info("local queue migrated to schema version {}", migration.version);
  }
  return {};
}

}  // namespace

DbResult<std::shared_ptr<LocalQueue>> LocalQueue::open(const fs::path& data_dir) {
  if (auto created = create_private_directory(data_dir); !created) return std::unexpected(created.error());

  const fs::path file = data_dir / kQueueFileName;
  auto connection = Connection::open(path_to_utf8(file));
  if (!connection) return std::unexpected(connection.error());
  // Before the first write: journal files SQLite creates from now on inherit the narrow
  // mode, and those an earlier run left behind are narrowed here with the file.
  if (auto restricted = restrict_database_files(file); !restricted) return std::unexpected(restricted.error());

  if (auto set = connection->set_busy_timeout(kBusyTimeout); !set) return std::unexpected(set.error());
  // Before this connection reads anything: a damaged file is then left exactly as it was.
  if (auto checked = connection->quick_check(); !checked) return std::unexpected(checked.error());
  if (auto set = connection->exec_script(sql::kConnectionPragmas); !set) return std::unexpected(set.error());
  if (auto created = connection->exec_script(sql::kBaseSchema); !created) return std::unexpected(created.error());
  if (auto migrated = run_migrations(*connection); !migrated) return std::unexpected(migrated.error());

  return std::shared_ptr<LocalQueue>(new LocalQueue(std::move(*connection), file));
}

DbResult<std::optional<std::string>> LocalQueue::kv_get(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> value;
  auto done = connection_.query(sql::kKvGet, {std::string(key)}, [&](const Row& row) { value = row.text(0); });
  if (!done) return std::unexpected(done.error());
  return value;
}

DbResult<void> LocalQueue::kv_set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  auto done = connection_.execute(sql::kKvSet, {std::string(key), std::string(value)});
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<void> LocalQueue::kv_delete(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto done = connection_.execute(sql::kKvDelete, {std::string(key)});
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<std::vector<std::string>> screenshot_paths_where(Connection& db, std::string_view condition,
                                                          const SqlParams& params) {
  std::string statement(sql::kScreenshotPathsWherePrefix);
  statement += condition;
  std::vector<std::string> paths;
  auto done = db.query(statement, params, [&](const Row& row) { paths.push_back(row.text(0)); });
  if (!done) return std::unexpected(done.error());
  return paths;
}

DbResult<void> delete_sites_where(Connection& db, std::string_view condition, const SqlParams& params) {
  std::string statement(sql::kDeleteSitesWherePrefix);
  statement += condition;
  statement += sql::kDeleteSitesWhereSuffix;
  auto done = db.execute(statement, params);
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<std::vector<std::string>> LocalQueue::screenshot_paths_where(std::string_view condition,
                                                                      const SqlParams& params) {
  std::lock_guard lock(mutex_);
  return db::screenshot_paths_where(connection_, condition, params);
}

DbResult<void> LocalQueue::delete_sites_where(std::string_view condition, const SqlParams& params) {
  std::lock_guard lock(mutex_);
  return db::delete_sites_where(connection_, condition, params);
}

void delete_screenshot_files(const std::vector<std::string>& paths) {
  for (const auto& text : paths) {
    const fs::path path = path_from_utf8(text);
    std::error_code ec;
    // remove() reports a missing file as "nothing removed" without an error.
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
      log::get(log::kDb).warn("could not delete {}: {}", text, ec.message());
    // Succeeds only when the folder is now empty; anything else is expected and ignored.
    if (path.has_parent_path()) {
      std::error_code ignored;
      fs::remove(path.parent_path(), ignored);
    }
  }
}

DbResult<std::string> load_or_create_device_id(LocalQueue& queue) {
  auto stored = queue.kv_get(sql::kDeviceIdKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored && is_uuid(**stored)) return **stored;
  std::string id = new_uuid_v4();
  if (auto saved = queue.kv_set(sql::kDeviceIdKey, id); !saved) return std::unexpected(saved.error());
  return id;
}

DbResult<void> LocalQueue::refresh_statistics() {
  std::lock_guard lock(mutex_);
  return connection_.exec_script("ANALYZE local_intervals");
}

}  // namespace vantore::db
