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
inline constexpr std::array<Migration, 4> kMigrations{{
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
    // The window's figures without visiting the backlog. Closed rows by employee and start
    // answer the day and week totals from the index alone; given-up rows by employee and
    // failure time answer the last failure (among failures of the same second the earliest
    // started, as the plan over the pending index gave it). The five queue counts are kept
    // per employee by triggers, so that every writer of the queue keeps them exact: each
    // change of a segment or screenshot row takes the row's old contribution off and adds
    // its new one through local_queue_figure_changes, which holds the counting rules once.
    // A segment's screenshots are counted off before the segment is deleted, as the cascade
    // removes them after the segment is gone. Uploaded rows count nowhere: the retention's
    // deletes of them skip the bookkeeping.
    {4, R"sql(
CREATE INDEX IF NOT EXISTS local_intervals_closed_idx ON local_intervals (employee_id, started_at, total_seconds)
  WHERE is_open = 0;
CREATE INDEX IF NOT EXISTS local_intervals_failed_idx ON local_intervals (employee_id, failed_at DESC, is_open, started_at)
  WHERE synced = 0 AND failed = 1;
CREATE TABLE IF NOT EXISTS local_queue_figures (
  employee_id TEXT PRIMARY KEY,
  queued_intervals INTEGER NOT NULL DEFAULT 0,
  queued_screenshots INTEGER NOT NULL DEFAULT 0,
  held_intervals INTEGER NOT NULL DEFAULT 0,
  failing_intervals INTEGER NOT NULL DEFAULT 0,
  failed_intervals INTEGER NOT NULL DEFAULT 0
);
CREATE VIEW IF NOT EXISTS local_queue_figure_changes
  (employee_id, intervals, screenshots, synced, failed, is_open, held, sync_attempts) AS
  SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE 0;
CREATE TRIGGER IF NOT EXISTS local_queue_figures_apply INSTEAD OF INSERT ON local_queue_figure_changes
WHEN NEW.synced = 0
BEGIN
  INSERT INTO local_queue_figures
    (employee_id, queued_intervals, queued_screenshots, held_intervals, failing_intervals, failed_intervals)
  VALUES (NEW.employee_id,
          NEW.intervals * (NEW.failed = 0 AND NEW.is_open = 0),
          NEW.screenshots * (NEW.failed = 0),
          NEW.intervals * (NEW.held = 1),
          NEW.intervals * (NEW.failed = 0 AND NEW.sync_attempts >= 3),
          NEW.intervals * (NEW.failed = 1))
  ON CONFLICT (employee_id) DO UPDATE SET
    queued_intervals = queued_intervals + excluded.queued_intervals,
    queued_screenshots = queued_screenshots + excluded.queued_screenshots,
    held_intervals = held_intervals + excluded.held_intervals,
    failing_intervals = failing_intervals + excluded.failing_intervals,
    failed_intervals = failed_intervals + excluded.failed_intervals;
END;
INSERT INTO local_queue_figure_changes
  SELECT i.employee_id, 1, (SELECT count(*) FROM local_screenshots s WHERE s.interval_id = i.interval_id),
         i.synced, i.failed, i.is_open, i.held, i.sync_attempts
  FROM local_intervals i WHERE i.synced = 0;
CREATE TRIGGER IF NOT EXISTS local_intervals_figures_insert AFTER INSERT ON local_intervals
WHEN NEW.synced = 0
BEGIN
  INSERT INTO local_queue_figure_changes VALUES (NEW.employee_id, 1,
    (SELECT count(*) FROM local_screenshots WHERE interval_id = NEW.interval_id),
    NEW.synced, NEW.failed, NEW.is_open, NEW.held, NEW.sync_attempts);
END;
CREATE TRIGGER IF NOT EXISTS local_intervals_figures_update
AFTER UPDATE OF interval_id, employee_id, is_open, held, synced, sync_attempts, failed ON local_intervals
WHEN OLD.synced = 0 OR NEW.synced = 0
BEGIN
  INSERT INTO local_queue_figure_changes VALUES (OLD.employee_id, -1,
    -(SELECT count(*) FROM local_screenshots WHERE interval_id = OLD.interval_id),
    OLD.synced, OLD.failed, OLD.is_open, OLD.held, OLD.sync_attempts);
  INSERT INTO local_queue_figure_changes VALUES (NEW.employee_id, 1,
    (SELECT count(*) FROM local_screenshots WHERE interval_id = NEW.interval_id),
    NEW.synced, NEW.failed, NEW.is_open, NEW.held, NEW.sync_attempts);
END;
CREATE TRIGGER IF NOT EXISTS local_intervals_figures_delete BEFORE DELETE ON local_intervals
WHEN OLD.synced = 0
BEGIN
  INSERT INTO local_queue_figure_changes VALUES (OLD.employee_id, -1,
    -(SELECT count(*) FROM local_screenshots WHERE interval_id = OLD.interval_id),
    OLD.synced, OLD.failed, OLD.is_open, OLD.held, OLD.sync_attempts);
END;
CREATE TRIGGER IF NOT EXISTS local_screenshots_figures_insert AFTER INSERT ON local_screenshots
BEGIN
  INSERT INTO local_queue_figure_changes
    SELECT employee_id, 0, 1, synced, failed, is_open, held, sync_attempts
    FROM local_intervals WHERE interval_id = NEW.interval_id;
END;
CREATE TRIGGER IF NOT EXISTS local_screenshots_figures_update AFTER UPDATE OF interval_id ON local_screenshots
BEGIN
  INSERT INTO local_queue_figure_changes
    SELECT employee_id, 0, -1, synced, failed, is_open, held, sync_attempts
    FROM local_intervals WHERE interval_id = OLD.interval_id;
  INSERT INTO local_queue_figure_changes
    SELECT employee_id, 0, 1, synced, failed, is_open, held, sync_attempts
    FROM local_intervals WHERE interval_id = NEW.interval_id;
END;
CREATE TRIGGER IF NOT EXISTS local_screenshots_figures_delete AFTER DELETE ON local_screenshots
BEGIN
  INSERT INTO local_queue_figure_changes
    SELECT employee_id, 0, -1, synced, failed, is_open, held, sync_attempts
    FROM local_intervals WHERE interval_id = OLD.interval_id;
END;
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
