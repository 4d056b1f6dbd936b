#include "engine/snapshot.h"

#include <algorithm>

#include "engine/limits.h"
#include "engine/device_link.h"
#include "support/app_identity.h"
#include "support/rfc3339.h"

namespace vantore {

using Json = nlohmann::ordered_json;

namespace {

Json optional_time_ms(const std::optional<std::int64_t>& ms) {
  return ms ? Json(format_rfc3339_ms(*ms)) : Json(nullptr);
}

Json current_slot(const Segment& segment, const SnapshotInputs& in) {
  const std::int64_t s = segment.started_at;
  const std::int64_t e = (segment.slot + 1) * kSlotSeconds;
  const std::int64_t c = std::clamp(in.now, s, std::max(s, e));
  const ActivityCounts counts = in.monitor ? in.monitor->peek_counts(s, c) : ActivityCounts{};
  const SlotFigures figures = slot_figures(counts, c - s, segment.policy.record_activity);
  Json slot;
  slot["slotStartedAt"] = format_rfc3339_seconds(segment.slot * kSlotSeconds);
  slot["segmentSeconds"] = c - s;
  slot["activeSeconds"] = figures.active_seconds;
  slot["activityPercentage"] = figures.activity_percentage;
  slot["keystrokesCount"] = figures.keystrokes;
  slot["mouseClicksCount"] = figures.clicks;
  slot["activityTracked"] = segment.policy.record_activity;
  return slot;
}

Json sync_block(const SyncState& sync) {
  Json out;
  out["online"] = sync.online;
  out["syncing"] = sync.syncing;
  out["authExpired"] = sync.auth_expired;
  out["lastSyncAt"] = optional_time_ms(sync.last_sync_at_ms);
  out["lastError"] = or_null(sync.last_error);
  out["queuedIntervals"] = sync.counts.queued_intervals;
  out["queuedScreenshots"] = sync.counts.queued_screenshots;
  out["heldIntervals"] = sync.counts.held_intervals;
  out["failingIntervals"] = sync.counts.failing_intervals;
  out["failedIntervals"] = sync.counts.failed_intervals;
  out["lastFailure"] = or_null(sync.last_failure);
  out["clockDriftSeconds"] = sync.clock_drift_seconds;
  out["clockDriftFlagged"] = sync.clock_drift_flagged;
  return out;
}

Json last_screenshot(const LastScreenshot& shot) {
  Json out;
  out["capturedAt"] = format_rfc3339_ms(shot.captured_at_ms);
  out["thumbnailDataUrl"] = or_null(shot.thumbnail_data_url);
  out["monitorCount"] = shot.monitor_count;
  out["activeAppName"] = or_null(shot.active_app_name);
  out["blurred"] = shot.blurred;
  return out;
}

Json policy_block(const EngineState& state) {
  const PolicyState& p = state.policy;
  Json out;
  out["policy"] = to_json(p.policy);
  out["version"] = or_null(p.version);
  out["applied"] = state.segment ? to_json(state.segment->policy) : Json(nullptr);
  out["appliedVersion"] = state.segment ? or_null(state.segment->policy_version) : Json(nullptr);
  out["requiresAcknowledgement"] = p.requires_acknowledgement;
  out["acknowledgedVersion"] = or_null(p.acknowledged_version);
  out["updateRequired"] = p.update_required();
  out["minAgentVersion"] = or_null(p.min_agent_version);
  out["source"] = to_string(p.source);
  out["serverSupported"] = or_null(p.server_supported);
  return out;
}

Json storage_block(const StorageState& storage) {
  Json out;
  out["capturingPaused"] = storage.capturing_paused;
  out["reason"] = or_null(storage.reason);
  out["message"] = or_null(storage.message);
  out["queuedBytes"] = storage.queued_bytes;
  return out;
}

Json update_block(const UpdateState& update) {
  Json out;
  out["available"] = or_null(update.available);
  out["deferred"] = update.deferred;
  out["installing"] = update.installing;
  out["error"] = or_null(update.error);
  return out;
}

Json limit_block(const LimitTracker& limits) {
  if (!limits.evaluated && !limits.budget_stop_project_id) return nullptr;
  Json out;
  if (const auto& l = limits.evaluated) {
    out["kind"] = to_string(l->kind);
    out["limitSeconds"] = l->limit_seconds;
    out["usedSeconds"] = l->used_seconds;
    out["remainingSeconds"] = std::max<std::int64_t>(l->limit_seconds - l->used_seconds, 0);
    out["warning"] = l->used_seconds * 100 >= l->limit_seconds * 90;
    out["reached"] = l->used_seconds >= l->limit_seconds;
  } else {
    out["kind"] = nullptr;
    out["limitSeconds"] = nullptr;
    out["usedSeconds"] = nullptr;
    out["remainingSeconds"] = nullptr;
    out["warning"] = false;
    out["reached"] = false;
  }
  out["budgetStopProjectId"] = or_null(limits.budget_stop_project_id);
  return out;
}

}  // namespace

Json build_snapshot(const EngineState& state, const SnapshotInputs& in) {
  const Segment* segment = state.segment ? &*state.segment : nullptr;
  Json snap;
  snap["signedIn"] = state.session.has_value();
  snap["user"] = state.session ? to_json(state.session->user) : Json(nullptr);
  snap["apiBase"] = state.session ? Json(state.session->api_base) : Json(nullptr);
  snap["tracking"] = segment != nullptr;
  snap["projectId"] = segment ? Json(segment->project_id) : Json(nullptr);
  snap["taskId"] = segment ? or_null(segment->task_id) : Json(nullptr);
  snap["sessionStartedAt"] = segment ? Json(format_rfc3339_seconds(segment->session_started_at)) : Json(nullptr);
  snap["elapsedSessionSeconds"] = segment ? in.now - segment->session_started_at : 0;
  std::int64_t open_seconds = 0;
  if (segment) {
    const std::int64_t slot_end = (segment->slot + 1) * kSlotSeconds;
    open_seconds =
        std::clamp(in.now, segment->started_at, std::max(segment->started_at, slot_end)) - segment->started_at;
  }
  snap["todayTotalSeconds"] = state.sync.today_closed_seconds + open_seconds;
  snap["currentSlot"] = segment ? current_slot(*segment, in) : Json(nullptr);
  if (state.idle.idle) {
    Json idle;
    idle["idleSince"] = format_rfc3339_seconds(state.idle.idle_since);
    idle["idleSeconds"] = std::max<std::int64_t>(in.now - state.idle.idle_since, 0);
    idle["autoStopAt"] = format_rfc3339_seconds(state.idle.auto_stop_at);
    snap["idle"] = std::move(idle);
  } else {
    snap["idle"] = nullptr;
  }
  snap["sync"] = sync_block(state.sync);
  snap["lastScreenshot"] = state.last_screenshot ? last_screenshot(*state.last_screenshot) : Json(nullptr);
  const InputStatus input = in.monitor ? in.monitor->input_status() : InputStatus{};
  snap["inputMonitoring"] = Json{{"available", input.available}, {"error", or_null(input.error)}};
  // Only while a segment records sites; otherwise there is nothing to report.
  const SiteRecording sites =
      segment && segment->policy.app_tracking == AppTracking::AppsAndSites ? state.site_recording : SiteRecording{};
  snap["siteRecording"] =
      Json{{"available", sites.available}, {"error", or_null(sites.error)}, {"info", or_null(sites.info)}};
  snap["platform"] = kPlatform;
  snap["agentVersion"] = kAgentVersion;
  snap["policy"] = policy_block(state);
  snap["notice"] = state.notice ? to_json(*state.notice) : Json(nullptr);
  std::optional<Notice> pending;
  if (segment) pending = slot_end_notice(state, segment->task_id, segment->slot_end());
  snap["pendingStop"] = pending ? to_json(*pending) : Json(nullptr);
  snap["storage"] = storage_block(state.storage);
  if (state.on_break) {
    Json on_break;
    on_break["since"] = format_rfc3339_seconds(state.on_break->since);
    on_break["projectId"] = state.on_break->project_id;
    on_break["taskId"] = or_null(state.on_break->task_id);
    snap["onBreak"] = std::move(on_break);
  } else {
    snap["onBreak"] = nullptr;
  }
  snap["deviceLink"] = state.device_link ? to_json(*state.device_link) : Json(nullptr);
  snap["note"] = segment && segment->note ? Json(segment->note->body) : Json(nullptr);
  if (state.tracking_elsewhere) {
    Json elsewhere;
    elsewhere["deviceName"] = state.tracking_elsewhere->device_name;
    elsewhere["since"] = state.tracking_elsewhere->since;
    snap["trackingElsewhere"] = std::move(elsewhere);
  } else {
    snap["trackingElsewhere"] = nullptr;
  }
  snap["autostart"] = or_null(in.autostart);
  snap["update"] = update_block(state.update);
  snap["deviceSession"] = state.session && state.session->is_device_session();
  snap["limit"] = limit_block(state.limits);
  return snap;
}

}  // namespace vantore
