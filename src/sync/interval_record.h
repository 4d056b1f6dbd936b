#pragma once
// A queued segment as the upload reads it, its screenshots, and the slot record sent to
// "/telemetry/intervals" built from them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/telemetry.h"
#include "apps/interval_app_usage.h"
#include "db/connection.h"

namespace vantore::sync {

// The columns the upload selects (kIntervalColumns), read by name.
struct IntervalRow {
  std::string interval_id;
  std::string employee_id;
  std::string organization_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::int64_t started_at = 0;  // Unix ms
  std::int64_t ended_at = 0;    // Unix ms
  std::int64_t total_seconds = 0;
  std::int64_t active_seconds = 0;
  std::int64_t idle_seconds = 0;
  std::int64_t activity_percentage = 0;
  std::int64_t keystrokes_count = 0;
  std::int64_t mouse_clicks_count = 0;
  bool activity_tracked = false;
  std::int64_t kept_idle_seconds = 0;
  std::optional<std::string> apps_json;
  std::optional<std::string> policy_version;
  std::optional<std::string> capture_skips_json;
};

inline constexpr const char* kIntervalColumns =
    "interval_id, employee_id, organization_id, project_id, task_id, started_at, ended_at, total_seconds, "
    "active_seconds, idle_seconds, activity_percentage, keystrokes_count, mouse_clicks_count, activity_tracked, "
    "kept_idle_seconds, apps_json, policy_version, capture_skips_json";
IntervalRow read_interval_row(const db::Row& row);

// A screenshot row as the upload reads it (see kScreenshotColumns), kept in memory while its
// segment is uploaded.
struct ScreenshotRow {
  std::string screenshot_id;
  std::string interval_id;
  std::int64_t captured_at = 0;  // Unix ms
  std::int64_t monitor_index = 0;
  std::string file_path;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t file_size_bytes = 0;
  std::optional<std::string> active_window_title;
  std::optional<std::string> active_app_name;
  std::optional<std::string> s3_object_key;
  bool uploaded = false;
  bool blurred = false;
};

inline constexpr const char* kScreenshotColumns =
    "screenshot_id, interval_id, captured_at, monitor_index, file_path, width, height, file_size_bytes, "
    "active_window_title, active_app_name, s3_object_key, uploaded, blurred";
ScreenshotRow read_screenshot_row(const db::Row& row);

// A perceptual hash is sent only when it is exactly 16 hexadecimal digits.
bool is_valid_phash(const std::string& phash);

// round(active / total × 100), halves away from zero; 0 when total is not above 0.
std::int64_t activity_percentage(std::int64_t active, std::int64_t total);

// Everything besides the row that goes into the record.
struct IntervalExtras {
  std::vector<ScreenshotRow> screenshots;      // the in-memory copy after the image step
  std::map<std::string, std::string> phashes;  // screenshot_id → stored phash
  std::vector<IntervalAppUsage> sites;         // the stored site list, as read
  std::optional<std::string> device_id;
  std::int64_t now_ms = 0;  // when the body is built
};

// The slot record: figures recomputed from the active seconds (zero when activity was not
// tracked), kept idle clamped to the segment, lists normalised again, sites without "Other",
// only uploaded screenshots with a storage key.
api::IntervalIngestRequest build_interval_request(const IntervalRow& row, const IntervalExtras& extras);

}  // namespace vantore::sync
