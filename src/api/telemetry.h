#pragma once
// Records of the start check, the heartbeat, the interval upload and the screenshot presign.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/record.h"

namespace vantore::api {

// ---- POST /agent/start-check: `post_json<IgnoredBody>`, since a 2xx body is not looked at;
// a 409 carries `error.details.deviceName` in the Api error's `details`.

struct StartCheckRequest {
  std::string device_id;
  std::optional<std::string> project_id;  // left out when there is no project
};

// ---- POST /telemetry/heartbeat

struct HeartbeatRequest {
  std::string employee_id;
  std::string organization_id;
  std::optional<std::string> project_id;  // null without an open segment
  std::optional<std::string> task_id;
  bool is_tracking = false;
  std::optional<std::string> current_window_title;
  std::optional<std::string> current_app_name;
  std::string client_timestamp_utc;
  std::optional<std::string> last_screenshot_captured_at;
  std::string agent_version;
  std::string platform;
  std::optional<std::string> policy_version;  // left out when absent
  bool on_break = false;
  std::optional<std::string> device_id;  // left out when absent
};

struct TrackingElsewhere {
  std::string since;
  std::string device_name;
  bool operator==(const TrackingElsewhere&) const = default;
};

struct LimitStatus {
  std::string kind;  // "DAILY" or "WEEKLY" (checked by the engine, not the reader)
  std::int64_t limit_seconds = 0;
  std::int64_t used_seconds = 0;
  std::string window_start;  // RFC 3339
  std::string window_end;
  bool operator==(const LimitStatus&) const = default;
};

struct BudgetStop {
  std::string project_id;
  std::string budget_id;
  bool operator==(const BudgetStop&) const = default;
};

struct HeartbeatResponse {
  std::int64_t clock_drift_seconds = 0;
  bool clock_drift_flagged = false;
  std::optional<bool> requires_acknowledgement;
  std::optional<TrackingElsewhere> tracking_elsewhere;
  std::optional<LimitStatus> limit;
  std::optional<std::string> policy_version;
  std::string server_timestamp_utc;            // read, not used
  std::int64_t next_heartbeat_in_seconds = 0;  // read, not used
  std::optional<std::int64_t> limit_remaining_seconds;
  std::optional<BudgetStop> budget_stop;
};

// ---- POST /telemetry/intervals

// One application (or site) of a segment.
struct IntervalAppUsage {
  std::string app_name;
  std::int64_t seconds = 0;
  std::int64_t sessions = 0;
  std::optional<std::string> window_title;  // left out when absent
  bool operator==(const IntervalAppUsage&) const = default;
};

// Screenshot moments skipped in a segment, by reason.
struct CaptureSkip {
  std::string reason;  // "PRIVATE_APP", "STORAGE_GUARD" or "BREAK"
  std::int64_t count = 0;
  bool operator==(const CaptureSkip&) const = default;
};

struct IntervalScreenshot {
  std::string screenshot_id;
  std::string captured_at;
  std::string s3_object_key;
  std::int64_t monitor_index = 0;
  std::optional<std::string> active_window_title;  // written as null when absent
  std::optional<std::string> active_app_name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t file_size_bytes = 0;
  bool blurred = false;
  std::optional<std::string> phash;  // left out when absent
};

struct IntervalIngestRequest {
  std::string interval_id;
  std::string employee_id;
  std::string organization_id;
  std::string project_id;
  std::optional<std::string> task_id;  // written as null when absent
  std::string started_at;
  std::string ended_at;
  std::int64_t total_seconds = 0;
  std::int64_t active_seconds = 0;
  std::int64_t idle_seconds = 0;
  std::int64_t activity_percentage = 0;
  std::int64_t keystrokes_count = 0;
  std::int64_t mouse_clicks_count = 0;
  std::vector<IntervalScreenshot> screenshots;
  std::string client_sent_at_utc;
  bool activity_tracked = false;
  std::int64_t kept_idle_seconds = 0;
  std::vector<IntervalAppUsage> apps;
  std::optional<std::string> policy_version;              // left out when absent
  std::optional<std::string> device_id;                   // left out when absent
  std::vector<IntervalAppUsage> sites;                    // left out when empty
  std::optional<std::vector<CaptureSkip>> capture_skips;  // left out when there is no list
};

struct IntervalIngestResponse {
  std::string status;  // "duplicate": the server already had the segment
  std::int64_t clock_drift_seconds = 0;
  bool clock_drift_flagged = false;
  std::string interval_id;
  std::int64_t screenshots_attached = 0;
};

// ---- POST /telemetry/presigned-url

inline constexpr const char* kScreenshotContentType = "image/webp";

struct PresignedUploadRequest {
  std::string interval_id;
  std::string screenshot_id;
  std::string captured_at;
  std::int64_t monitor_index = 0;
  std::string content_type = kScreenshotContentType;
  std::uint64_t file_size_bytes = 0;  // bytes actually read from the file
};

struct PresignedUploadResponse {
  std::string upload_url;  // absolute; carries the storage signature in its query
  std::string s3_object_key;
  std::string expires_at;                               // not used
  std::map<std::string, std::string> required_headers;  // absent reads as empty
};

// ---- member lists

template <>
struct RecordFields<StartCheckRequest> {
  static constexpr std::string_view name = "StartCheckRequest";
  static constexpr auto fields =
      std::tuple{req("deviceId", &StartCheckRequest::device_id), opt_omit("projectId", &StartCheckRequest::project_id)};
};
template <>
struct RecordFields<HeartbeatRequest> {
  using R = HeartbeatRequest;
  static constexpr std::string_view name = "HeartbeatRequest";
  static constexpr auto fields = std::tuple{req("employeeId", &R::employee_id),
                                            req("organizationId", &R::organization_id),
                                            opt("projectId", &R::project_id),
                                            opt("taskId", &R::task_id),
                                            req("isTracking", &R::is_tracking),
                                            opt("currentWindowTitle", &R::current_window_title),
                                            opt("currentAppName", &R::current_app_name),
                                            req("clientTimestampUtc", &R::client_timestamp_utc),
                                            opt("lastScreenshotCapturedAt", &R::last_screenshot_captured_at),
                                            req("agentVersion", &R::agent_version),
                                            req("platform", &R::platform),
                                            opt_omit("policyVersion", &R::policy_version),
                                            req("onBreak", &R::on_break),
                                            opt_omit("deviceId", &R::device_id)};
};
template <>
struct RecordFields<TrackingElsewhere> {
  static constexpr std::string_view name = "TrackingElsewhere";
  static constexpr auto fields =
      std::tuple{req("since", &TrackingElsewhere::since), req("deviceName", &TrackingElsewhere::device_name)};
};
template <>
struct RecordFields<LimitStatus> {
  static constexpr std::string_view name = "LimitStatus";
  static constexpr auto fields =
      std::tuple{req("kind", &LimitStatus::kind), req("limitSeconds", &LimitStatus::limit_seconds),
                 req("usedSeconds", &LimitStatus::used_seconds), req("windowStart", &LimitStatus::window_start),
                 req("windowEnd", &LimitStatus::window_end)};
};
template <>
struct RecordFields<BudgetStop> {
  static constexpr std::string_view name = "BudgetStop";
  static constexpr auto fields =
      std::tuple{req("projectId", &BudgetStop::project_id), req("budgetId", &BudgetStop::budget_id)};
};
template <>
struct RecordFields<HeartbeatResponse> {
  using R = HeartbeatResponse;
  static constexpr std::string_view name = "HeartbeatResponse";
  static constexpr auto fields = std::tuple{req("clockDriftSeconds", &R::clock_drift_seconds),
                                            req("clockDriftFlagged", &R::clock_drift_flagged),
                                            opt_omit("requiresAcknowledgement", &R::requires_acknowledgement),
                                            opt("trackingElsewhere", &R::tracking_elsewhere),
                                            opt("limit", &R::limit),
                                            opt_omit("policyVersion", &R::policy_version),
                                            req("serverTimestampUtc", &R::server_timestamp_utc),
                                            req("nextHeartbeatInSeconds", &R::next_heartbeat_in_seconds),
                                            opt_omit("limitRemainingSeconds", &R::limit_remaining_seconds),
                                            opt("budgetStop", &R::budget_stop)};
};
template <>
struct RecordFields<IntervalAppUsage> {
  static constexpr std::string_view name = "IntervalAppUsage";
  static constexpr auto fields = std::tuple{
      req("appName", &IntervalAppUsage::app_name), req("seconds", &IntervalAppUsage::seconds),
      req("sessions", &IntervalAppUsage::sessions), opt_omit("windowTitle", &IntervalAppUsage::window_title)};
};
template <>
struct RecordFields<CaptureSkip> {
  static constexpr std::string_view name = "CaptureSkip";
  static constexpr auto fields = std::tuple{req("reason", &CaptureSkip::reason), req("count", &CaptureSkip::count)};
};
template <>
struct RecordFields<IntervalScreenshot> {
  using R = IntervalScreenshot;
  static constexpr std::string_view name = "IntervalScreenshot";
  static constexpr auto fields = std::tuple{req("screenshotId", &R::screenshot_id),
                                            req("capturedAt", &R::captured_at),
                                            req("s3ObjectKey", &R::s3_object_key),
                                            req("monitorIndex", &R::monitor_index),
                                            opt("activeWindowTitle", &R::active_window_title),
                                            opt("activeAppName", &R::active_app_name),
                                            req("width", &R::width),
                                            req("height", &R::height),
                                            req("fileSizeBytes", &R::file_size_bytes),
                                            req("blurred", &R::blurred),
                                            opt_omit("phash", &R::phash)};
};
template <>
struct RecordFields<IntervalIngestRequest> {
  using R = IntervalIngestRequest;
  static constexpr std::string_view name = "IntervalIngestRequest";
  static constexpr auto fields = std::tuple{req("intervalId", &R::interval_id),
                                            req("employeeId", &R::employee_id),
                                            req("organizationId", &R::organization_id),
                                            req("projectId", &R::project_id),
                                            opt("taskId", &R::task_id),
                                            req("startedAt", &R::started_at),
                                            req("endedAt", &R::ended_at),
                                            req("totalSeconds", &R::total_seconds),
                                            req("activeSeconds", &R::active_seconds),
                                            req("idleSeconds", &R::idle_seconds),
                                            req("activityPercentage", &R::activity_percentage),
                                            req("keystrokesCount", &R::keystrokes_count),
                                            req("mouseClicksCount", &R::mouse_clicks_count),
                                            req("screenshots", &R::screenshots),
                                            req("clientSentAtUtc", &R::client_sent_at_utc),
                                            req("activityTracked", &R::activity_tracked),
                                            req("keptIdleSeconds", &R::kept_idle_seconds),
                                            req("apps", &R::apps),
                                            opt_omit("policyVersion", &R::policy_version),
                                            opt_omit("deviceId", &R::device_id),
                                            opt_omit("sites", &R::sites),
                                            opt_omit("captureSkips", &R::capture_skips)};
};
template <>
struct RecordFields<IntervalIngestResponse> {
  using R = IntervalIngestResponse;
  static constexpr std::string_view name = "IntervalIngestResponse";
  static constexpr auto fields =
      std::tuple{req("status", &R::status), req("clockDriftSeconds", &R::clock_drift_seconds),
                 req("clockDriftFlagged", &R::clock_drift_flagged), req("intervalId", &R::interval_id),
                 req("screenshotsAttached", &R::screenshots_attached)};
};
template <>
struct RecordFields<PresignedUploadRequest> {
  using R = PresignedUploadRequest;
  static constexpr std::string_view name = "PresignedUploadRequest";
  static constexpr auto fields =
      std::tuple{req("intervalId", &R::interval_id),   req("screenshotId", &R::screenshot_id),
                 req("capturedAt", &R::captured_at),   req("monitorIndex", &R::monitor_index),
                 req("contentType", &R::content_type), req("fileSizeBytes", &R::file_size_bytes)};
};
template <>
struct RecordFields<PresignedUploadResponse> {
  using R = PresignedUploadResponse;
  static constexpr std::string_view name = "PresignedUploadResponse";
  static constexpr auto fields =
      std::tuple{req("uploadUrl", &R::upload_url), req("s3ObjectKey", &R::s3_object_key),
                 req("expiresAt", &R::expires_at), opt_omit("requiredHeaders", &R::required_headers)};
};

}  // namespace vantore::api
