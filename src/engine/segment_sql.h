#pragma once
// SQL of the segment rows, exactly as the queue's other readers expect it.

namespace vantore::sql {

// ?1..?17 the row's values, ?18 created_at (kept on conflict), ?19 capture_skips_json.
// A closed row (is_open = 0) is never changed by a late save.
inline constexpr const char* kUpsertInterval =
    "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, task_id, started_at, "
    "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, keystrokes_count, "
    "mouse_clicks_count, activity_tracked, kept_idle_seconds, apps_json, policy_version, capture_skips_json, "
    "is_open, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?19, "
    "1, ?18) ON CONFLICT(interval_id) DO UPDATE SET ended_at = excluded.ended_at, total_seconds = "
    "excluded.total_seconds, active_seconds = excluded.active_seconds, idle_seconds = excluded.idle_seconds, "
    "activity_percentage = excluded.activity_percentage, keystrokes_count = excluded.keystrokes_count, "
    "mouse_clicks_count = excluded.mouse_clicks_count, activity_tracked = excluded.activity_tracked, "
    "kept_idle_seconds = excluded.kept_idle_seconds, apps_json = excluded.apps_json, policy_version = "
    "excluded.policy_version WHERE local_intervals.is_open = 1";

inline constexpr const char* kCloseInterval =
    "UPDATE local_intervals SET is_open = 0, hold_until = ?2, held = ?3 WHERE interval_id = ?1";
inline constexpr const char* kDeleteInterval = "DELETE FROM local_intervals WHERE interval_id = ?1";
inline constexpr const char* kUpsertSites =
    "INSERT INTO local_interval_sites (interval_id, sites_json) VALUES (?1, ?2) ON CONFLICT(interval_id) DO UPDATE "
    "SET sites_json = excluded.sites_json";
inline constexpr const char* kDeleteSites = "DELETE FROM local_interval_sites WHERE interval_id = ?1";
inline constexpr const char* kClosedTotalBetween =
    "SELECT COALESCE(SUM(total_seconds), 0) FROM local_intervals WHERE employee_id = ?1 AND started_at >= ?2 AND "
    "started_at < ?3 AND is_open = 0";
inline constexpr const char* kReleaseHolds =
    "UPDATE local_intervals SET hold_until = NULL WHERE synced = 0 AND held = 0 AND hold_until IS NOT NULL";

// Condition for screenshot_paths_where: the screenshots of one segment.
inline constexpr const char* kScreenshotsOfInterval = "interval_id = ?1";

}  // namespace vantore::sql
