#pragma once
// SQL of idle holds and idle resolution.

namespace vantore::sql {

inline constexpr const char* kHoldRowsEndedAfter =
    "UPDATE local_intervals SET held = 1 WHERE synced = 0 AND ended_at > ?1";
inline constexpr const char* kCreditKeptIdle =
    "UPDATE local_intervals SET kept_idle_seconds = MIN(total_seconds, kept_idle_seconds + MAX(0, (MIN(ended_at, ?2) "
    "- MAX(started_at, ?1)) / 1000)) WHERE synced = 0 AND is_open = 0 AND ended_at > ?1 AND started_at < ?2";
inline constexpr const char* kReleaseAllHolds =
    "UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0 AND (held = 1 OR hold_until IS NOT NULL)";
inline constexpr const char* kHeldScreenshotsSince =
    "captured_at >= ?1 AND interval_id IN (SELECT interval_id FROM local_intervals WHERE synced = 0 AND held = 1)";
inline constexpr const char* kDeleteHeldScreenshotsSince =
    "DELETE FROM local_screenshots WHERE captured_at >= ?1 AND interval_id IN (SELECT interval_id FROM "
    "local_intervals WHERE synced = 0 AND held = 1)";
inline constexpr const char* kScreenshotsOfHeldRowsStartedSince =
    "interval_id IN (SELECT interval_id FROM local_intervals WHERE synced = 0 AND held = 1 AND started_at >= ?1)";
inline constexpr const char* kHeldRowsStartedSince = "synced = 0 AND held = 1 AND started_at >= ?1";
inline constexpr const char* kDeleteHeldRowsStartedSince =
    "DELETE FROM local_intervals WHERE synced = 0 AND held = 1 AND started_at >= ?1";
inline constexpr const char* kHeldRowsEndedAfter =
    "SELECT interval_id, started_at, active_seconds, apps_json FROM local_intervals WHERE synced = 0 AND held = 1 AND "
    "ended_at > ?1";
inline constexpr const char* kTrimHeldRow =
    "UPDATE local_intervals SET ended_at = ?2, total_seconds = ?3, active_seconds = ?4, idle_seconds = ?5, "
    "activity_percentage = ?6, kept_idle_seconds = MIN(kept_idle_seconds, ?3), apps_json = ?7 WHERE interval_id = ?1";
inline constexpr const char* kSitesOfRow = "SELECT sites_json FROM local_interval_sites WHERE interval_id = ?1";
inline constexpr const char* kUpdateSites = "UPDATE local_interval_sites SET sites_json = ?2 WHERE interval_id = ?1";
inline constexpr const char* kReleaseHeld = "UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0";

}  // namespace vantore::sql
