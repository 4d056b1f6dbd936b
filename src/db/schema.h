#pragma once
// Every SQL text of the local queue, kept in one place: the connection settings, the base
// schema, the migrations and the statements of the key-value table and the shared helpers.

#include <array>
#include <string_view>

namespace vantore::db::sql {

// Write-ahead journal so the tick loop's frequent small commits stay cheap; foreign keys on
// so deleting a segment cascades to its screenshot rows.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;";

// Run at every start. It never changes an existing table: columns added later arrive only
// through the migrations, so old and new files end with the same columns in the same order.
inline constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS kv ( key TEXT PRIMARY KEY, value TEXT NOT NULL );
CREATE TABLE IF NOT EXISTS local_intervals (
  interval_id TEXT PRIMARY KEY,
  employee_id TEXT NOT NULL,
  organization_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  task_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  total_seconds INTEGER NOT NULL,
  active_seconds INTEGER NOT NULL,
  idle_seconds INTEGER NOT NULL,
  activity_percentage INTEGER NOT NULL,
  keystrokes_count INTEGER NOT NULL DEFAULT 0,
  mouse_clicks_count INTEGER NOT NULL DEFAULT 0,
  is_open INTEGER NOT NULL DEFAULT 1,
  held INTEGER NOT NULL DEFAULT 0,
  hold_until INTEGER,
  synced INTEGER NOT NULL DEFAULT 0,
  sync_attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  synced_at INTEGER
);
CREATE INDEX IF NOT EXISTS local_intervals_pending_idx ON local_intervals (synced, is_open, started_at);
CREATE TABLE IF NOT EXISTS local_screenshots (
  screenshot_id TEXT PRIMARY KEY,
  interval_id TEXT NOT NULL REFERENCES local_intervals(interval_id) ON DELETE CASCADE,
  captured_at INTEGER NOT NULL,
  monitor_index INTEGER NOT NULL,
  file_path TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  file_size_bytes INTEGER NOT NULL,
  active_window_title TEXT,
  active_app_name TEXT,
  s3_object_key TEXT,
  uploaded INTEGER NOT NULL DEFAULT 0,
  uploaded_at INTEGER,
  file_deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS local_screenshots_interval_idx ON local_screenshots (interval_id);
)sql";

struct Migration {
  int version;  // the user_version reached once the script has run
  std::string_view script;
};

// Applied in order, each in its own transaction, to files whose user_version is lower.
inline constexpr std::array<Migration, 3> kMigrations{{
    {1, R"sql(
ALTER TABLE local_intervals ADD COLUMN activity_tracked INTEGER NOT NULL DEFAULT 1;
ALTER TABLE local_intervals ADD COLUMN kept_idle_seconds INTEGER NOT NULL DEFAULT 0;
ALTER TABLE local_intervals ADD COLUMN apps_json TEXT;
ALTER TABLE local_intervals ADD COLUMN policy_version TEXT;
ALTER TABLE local_intervals ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE local_intervals ADD COLUMN failed_at INTEGER;
ALTER TABLE local_screenshots ADD COLUMN blurred INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS local_screenshots_captured_idx ON local_screenshots (uploaded, captured_at);
)sql"},
    {2, R"sql(
ALTER TABLE local_intervals ADD COLUMN capture_skips_json TEXT;
CREATE TABLE IF NOT EXISTS local_notes (
  note_id TEXT PRIMARY KEY,
  employee_id TEXT NOT NULL,
  organization_id TEXT NOT NULL,
  project_id TEXT,
  task_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  body TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  synced INTEGER NOT NULL DEFAULT 0,
  sync_attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  failed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS local_notes_pending_idx ON local_notes (employee_id, synced, failed);
)sql"},
    {3, R"sql(
CREATE TABLE IF NOT EXISTS local_interval_sites (interval_id TEXT PRIMARY KEY, sites_json TEXT NOT NULL);
ALTER TABLE local_screenshots ADD COLUMN phash TEXT;
)sql"},
}};

inline constexpr std::string_view kReadUserVersion = "PRAGMA user_version";
// Followed by the version number; PRAGMA values cannot be bound as parameters.
inline constexpr std::string_view kSetUserVersionPrefix = "PRAGMA user_version = ";

inline constexpr std::string_view kKvGet = "SELECT value FROM kv WHERE key = ?1";
inline constexpr std::string_view kKvSet =
    "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
inline constexpr std::string_view kKvDelete = "DELETE FROM kv WHERE key = ?1";

// Followed by the caller's fixed condition text.
inline constexpr std::string_view kScreenshotPathsWherePrefix =
    "SELECT file_path FROM local_screenshots WHERE file_deleted = 0 AND ";
// Followed by the caller's fixed condition text and kDeleteSitesWhereSuffix.
inline constexpr std::string_view kDeleteSitesWherePrefix =
    "DELETE FROM local_interval_sites WHERE interval_id IN (SELECT interval_id FROM local_intervals WHERE ";
inline constexpr std::string_view kDeleteSitesWhereSuffix = ")";

inline constexpr std::string_view kDeviceIdKey = "device_id";

}  // namespace vantore::db::sql
