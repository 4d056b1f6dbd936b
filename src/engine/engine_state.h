#pragma once
// Everything the engine tracks, guarded by the engine's one state lock. Times are whole
// Unix seconds unless a name says otherwise.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/usage_tracker.h"
#include "db/queue_figures.h"
#include "engine/notice.h"
#include "engine/policy_state.h"
#include "engine/session.h"
#include "support/agent_policy.h"
#include "support/slot.h"

namespace vantore {

// The note of the running tracking session: created by the employee, carried from segment to
// segment, ended with the session.
struct RunningNote {
  std::string note_id;
  std::string body;
  bool operator==(const RunningNote&) const = default;
};

// The open piece of the running slot.
struct Segment {
  std::string interval_id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::int64_t started_at = 0;
  std::int64_t slot = 0;  // floor(started_at / kSlotSeconds)
  std::int64_t session_started_at = 0;
  AgentPolicy policy;  // copy taken when the segment opened
  std::optional<std::string> policy_version;
  std::optional<RunningNote> note;
  std::int64_t kept_idle_seconds = 0;
  UsageTracker apps;              // applications in front, second by second
  UsageTracker sites;             // web sites in front, second by second
  std::int64_t created_at = 0;    // when its row was first written
  std::int64_t last_save_at = 0;  // when its row was last written

  std::int64_t slot_end() const { return (slot + 1) * kSlotSeconds; }
};

struct IdleState {
  bool idle = false;
  std::int64_t idle_since = 0;
  std::int64_t auto_stop_at = 0;
  bool hold = false;
  // The rows of the open question could not be held yet; every tick tries again.
  bool hold_pending = false;
};

struct BreakState {
  std::int64_t since = 0;
  std::string project_id;
  std::optional<std::string> task_id;
};

enum class LimitKind { Daily, Weekly };
const char* to_string(LimitKind kind);

// The limit with the least time left, as last evaluated.
struct EvaluatedLimit {
  LimitKind kind = LimitKind::Daily;
  std::int64_t limit_seconds = 0;
  std::int64_t used_seconds = 0;
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;
};

// Seconds used in one limit window from closed rows, and the highest total seen, so the
// figure does not dip when the open segment's seconds move into the closed total.
struct WindowUsage {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t closed_seconds = 0;
  std::int64_t high_water = 0;
};

// A limit as the server last reported it in a heartbeat.
struct ServerLimitStatus {
  LimitKind kind = LimitKind::Daily;
  std::int64_t limit_seconds = 0;
  std::int64_t used_seconds = 0;
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;
  std::int64_t tracked_since_report = 0;
  WindowUsage usage;
};

// Limits and budgets: usage cached per window, the server's view, warnings already sent.
struct LimitTracker {
  WindowUsage daily;
  WindowUsage weekly;
  std::optional<ServerLimitStatus> server;
  std::int64_t open_seconds = 0;
  std::optional<std::int64_t> previous_tracking_tick;
  std::set<std::pair<LimitKind, std::int64_t>> warned;
  std::optional<EvaluatedLimit> evaluated;
  std::optional<std::string> budget_stop_project_id;
  std::optional<std::string> budget_stop_budget_id;
};

struct SyncState {
  bool online = false;
  bool syncing = false;
  bool auth_expired = false;
  std::optional<std::int64_t> last_sync_at_ms;
  std::optional<std::string> last_error;
  std::optional<std::string> last_failure;
  db::QueueCounts counts;
  std::int64_t today_closed_seconds = 0;
  // What the last complete refresh of the figures above (and of the limit usage) read: while
  // the file's stamp, the session and today's window are the same, the queries would give the
  // same figures again. Kept in place between readings (`complete` says whether it holds
  // one), so that noting a reading reuses the storage of the employee's identifier.
  struct FiguresReading {
    bool complete = false;
    db::ContentStamp stamp;
    std::uint64_t session_serial = 0;
    std::string employee_id;
    std::int64_t today_start = 0;
    std::int64_t today_end = 0;
  };
  FiguresReading figures_reading;
  std::int64_t clock_drift_seconds = 0;
  bool clock_drift_flagged = false;
  // After the local queue refused a step of an upload (a full disk), uploads wait this back-off;
  // it lives here because the queue may be unable to hold it. Failures in a row, and the Unix
  // second before which no run starts.
  std::int64_t queue_failures = 0;
  std::int64_t queue_retry_at = 0;
};

struct StorageState {
  bool capturing_paused = false;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::int64_t queued_bytes = 0;
};

// Whether the sites of the running segment can be recorded, for the page.
struct SiteRecording {
  bool available = true;
  std::optional<std::string> error;  // why not, and what the employee can do
  std::optional<std::string> info;   // what the agent changed on the desktop to record them

  bool operator==(const SiteRecording&) const = default;
};

struct LastScreenshot {
  std::int64_t captured_at_ms = 0;
  std::optional<std::string> thumbnail_data_url;
  std::uint32_t monitor_count = 0;
  std::optional<std::string> active_app_name;
  bool blurred = false;
};

enum class DeviceLinkStatus { Pending, Denied, Expired, Failed };
const char* to_string(DeviceLinkStatus status);

struct DeviceLink {
  std::string api_base;
  std::string device_code;  // secret: never shown or logged
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::string expires_at;  // RFC 3339
  std::int64_t expires_at_ms = 0;
  std::int64_t interval_seconds = 5;  // the poller's current wait, grown by slow-down answers
  DeviceLinkStatus status = DeviceLinkStatus::Pending;
  std::optional<std::string> message;
};

struct TrackingElsewhere {
  std::string device_name;
  std::string since;  // RFC 3339, as the server reported it
};

struct UpdateState {
  std::optional<std::string> available;
  bool deferred = false;
  bool installing = false;
  std::optional<std::string> error;
  // "Update now" was pressed; the update task takes and clears it. Not part of the snapshot.
  bool requested = false;
};

// The capture moments of one slot (Unix milliseconds, ascending) and the policy counts they
// were drawn for.
struct ScreenshotPlan {
  std::vector<std::int64_t> times;
  std::int64_t slot = 0;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

struct TickBookkeeping {
  std::uint64_t ticks = 0;
  std::int64_t previous_wall_ms = 0;
  std::int64_t previous_monotonic_ms = 0;
};

struct EngineState {
  std::optional<Session> session;
  // Changes whenever a session is installed or removed: an operation that copied it before a
  // server call compares it afterwards to know the session is still the same one.
  std::uint64_t session_serial = 0;
  PolicyState policy;
  std::optional<Segment> segment;
  IdleState idle;
  std::optional<BreakState> on_break;
  std::optional<Notice> notice;
  LimitTracker limits;
  SyncState sync;
  StorageState storage;
  SiteRecording site_recording;
  std::optional<LastScreenshot> last_screenshot;
  std::optional<DeviceLink> device_link;
  std::optional<TrackingElsewhere> tracking_elsewhere;
  std::optional<std::string> suspension_reason;
  UpdateState update;
  std::optional<ScreenshotPlan> screenshot_plan;
  bool capture_in_progress = false;
  TickBookkeeping tick;
};

}  // namespace vantore
