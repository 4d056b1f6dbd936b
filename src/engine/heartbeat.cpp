#include "engine/heartbeat.h"

#include <algorithm>
#include <cctype>

#include "apps/private_apps.h"
#include "db/network_backoff.h"
#include "engine/api_access.h"
#include "engine/engine.h"
#include "engine/limits.h"
#include "engine/policy.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "support/rfc3339.h"

namespace vantore {

namespace {

// The foreground reading the heartbeat may report: only with an open segment that tracks
// applications, without the title of a private application or when titles are not recorded.
ForegroundSample reported_foreground(Engine& engine) {
  std::optional<AgentPolicy> policy;
  {
    auto held = engine.lock_state();
    const auto& segment = engine.state(held).segment;
    if (segment && segment->policy.app_tracking != AppTracking::Off) policy = segment->policy;
  }
  if (!policy) return {};
  ForegroundSample reading = engine.blocking_pool().submit([&engine] { return engine.host().read_foreground(); }).get();
  if (!policy->private_apps.empty() && is_private(policy->private_apps, reading.application, reading.title))
    reading.title.reset();
  if (!policy->capture_window_titles) reading.title.reset();
  return reading;
}

api::HeartbeatRequest build_request(Engine& engine, const EngineState& state, const ForegroundSample& foreground) {
  api::HeartbeatRequest request;
  request.employee_id = state.session->user.id;
  request.organization_id = state.session->user.organization_id;
  if (state.segment) {
    request.project_id = state.segment->project_id;
    request.task_id = state.segment->task_id;
    request.policy_version = state.segment->policy_version;
  } else {
    request.policy_version = state.policy.version;
  }
  request.is_tracking = state.segment.has_value();
  request.current_window_title = foreground.title;
  request.current_app_name = foreground.application;
  request.client_timestamp_utc = format_rfc3339_ms(engine.now_ms());
  if (state.last_screenshot)
    request.last_screenshot_captured_at = format_rfc3339_ms(state.last_screenshot->captured_at_ms);
  request.agent_version = kAgentVersion;
  request.platform = kPlatform;
  request.on_break = state.on_break.has_value();
  request.device_id = engine.device_id();
  return request;
}

std::optional<LimitKind> limit_kind(const std::string& text) {
  if (text == "DAILY") return LimitKind::Daily;
  if (text == "WEEKLY") return LimitKind::Weekly;
  return std::nullopt;
}

}  // namespace

void apply_heartbeat_answer(EngineState& state, const api::HeartbeatResponse& answer, std::int64_t now) {
  state.sync.online = true;
  state.sync.clock_drift_seconds = answer.clock_drift_seconds;
  state.sync.clock_drift_flagged = answer.clock_drift_flagged;
  if (answer.tracking_elsewhere)
    state.tracking_elsewhere =
        TrackingElsewhere{answer.tracking_elsewhere->device_name, answer.tracking_elsewhere->since};
  else state.tracking_elsewhere.reset();
  state.limits.budget_stop_project_id =
      answer.budget_stop ? std::optional(answer.budget_stop->project_id) : std::nullopt;
  state.limits.budget_stop_budget_id = answer.budget_stop ? std::optional(answer.budget_stop->budget_id) : std::nullopt;

  std::optional<ServerLimitStatus> status;
  if (const auto& limit = answer.limit) {
    const auto kind = limit_kind(limit->kind);
    const auto start_ms = parse_rfc3339_ms(limit->window_start);
    const auto end_ms = parse_rfc3339_ms(limit->window_end);
    if (kind && start_ms && end_ms && limit->limit_seconds > 0) {
      const std::int64_t start = floor_div(*start_ms, 1000);
      const std::int64_t end = floor_div(*end_ms, 1000);
      if (start < end && start <= now && now < end) {
        ServerLimitStatus next;
        next.kind = *kind;
        next.limit_seconds = limit->limit_seconds;
        next.used_seconds = limit->used_seconds;
        if (answer.limit_remaining_seconds)
          next.used_seconds = std::max(next.used_seconds, limit->limit_seconds - *answer.limit_remaining_seconds);
        next.used_seconds = std::max<std::int64_t>(next.used_seconds, 0);
        next.window_start = start;
        next.window_end = end;
        // The same window keeps its bookkeeping; another one starts afresh.
        const auto& previous = state.limits.server;
        if (previous && previous->window_start == start && previous->window_end == end) next.usage = previous->usage;
        status = next;
      }
    }
  }
  state.limits.server = status;
  state.suspension_reason.reset();
  evaluate_limits(state, now);  // the snapshot shows the new figures at once
}

void heartbeat_pass(Engine& engine) {
  auto lease = api_client(engine);
  if (!lease) return;
  const ForegroundSample foreground = reported_foreground(engine);

  api::HeartbeatRequest request;
  {
    auto held = engine.lock_state();
    const EngineState& state = engine.state(held);
    if (!same_employee(state.session, lease->user)) return;
    request = build_request(engine, state, foreground);
  }

  auto answer = lease->client.post_json<api::HeartbeatResponse>("/telemetry/heartbeat", api::write_record(request));
  auto& log = log::get(log::kEngine);
  if (!answer) {
    const api::ApiError& failure = answer.error();
    if (failure.is_offline()) {
      auto held = engine.lock_state();
      engine.state(held).sync.online = false;
    } else if (failure.is_unauthorized()) {
      note_unauthorized(engine);
    } else if (const auto* refused = failure.api();
               refused && refused->status == 403 && mentions_suspension(refused->message)) {
      auto held = engine.lock_state();
      engine.state(held).suspension_reason = api::to_string(failure);
      log.warn("account suspended; the timer stops at the end of the segment");
    } else {
      log.warn("heartbeat rejected: {}", api::to_string(failure));
    }
    return;
  }

  bool was_offline = false;
  bool fetch_again = false;
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    if (!same_employee(state.session, lease->user)) return;
    was_offline = !state.sync.online;
    apply_heartbeat_answer(state, *answer, engine.now_seconds());
    const PolicyState& policy = state.policy;
    const bool version_changed = answer->policy_version && answer->policy_version != policy.version;
    const bool ack_changed =
        answer->requires_acknowledgement && *answer->requires_acknowledgement != policy.requires_acknowledgement;
    fetch_again = version_changed || ack_changed || !policy.server_supported.has_value();
  }
  if (fetch_again)
    if (auto fetched = fetch_policy(engine); !fetched)
      log.info("policy refresh after heartbeat failed: {}", fetched.error().message);
  if (was_offline) {
    // Segments that waited only for the network go out at once.
    log::warn_if_failed(log::kEngine, "reset the network back-off", db::reset_network_backoff(engine.queue()));
    engine.request_upload();
  }
}

}  // namespace vantore
