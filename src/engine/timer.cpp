#include "engine/timer.h"

#include <fmt/format.h>

#include "engine/events.h"
#include "api/records.h"
#include "engine/api_access.h"
#include "engine/engine.h"
#include "engine/policy.h"
#include "engine/limits.h"
#include "engine/notes.h"
#include "engine/segments.h"
#include "engine/storage.h"
#include "support/app_identity.h"
#include "support/log.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

CommandError error(const char* code, std::string message) { return {code, std::move(message), std::nullopt}; }

const CommandError kNotTracking{"NOT_TRACKING", "The timer is not running.", std::nullopt};
const CommandError kIdlePending{"IDLE_PENDING", "Answer the idle question first: keep or discard the idle time.",
                                std::nullopt};
const CommandError kTaskRequired{
    "TASK_REQUIRED", "Your organisation requires a task. Choose a task before starting the timer.", std::nullopt};

// The local checks of a start, in order; the first failure wins.
Status check_start_allowed(const EngineState& state, const std::optional<std::string>& task_id) {
  const PolicyState& policy = state.policy;
  if (state.suspension_reason)
    return std::unexpected(
        error("ACCOUNT_SUSPENDED", fmt::format("Your Vantore account is suspended ({}).", *state.suspension_reason)));
  if (policy.update_required())
    return std::unexpected(error(
        "UPDATE_REQUIRED",
        fmt::format("This version of Vantore ({}) is no longer supported by your organisation. Install version {} or "
                    "later to keep tracking.",
                    kAgentVersion, policy.min_agent_version.value_or("?"))));
  if (!policy.policy.tracking_enabled)
    return std::unexpected(error("TRACKING_DISABLED",
                                 "Time tracking is turned off for you. Ask your organisation's admin if you think "
                                 "this is a mistake."));
  if (policy.source == PolicySource::Defaults && !policy.server_supported)
    return std::unexpected(error("POLICY_UNAVAILABLE",
                                 "Vantore needs to reach the server once to load what your organisation records. "
                                 "Check your connection and try again."));
  if (policy.requires_acknowledgement)
    return std::unexpected(
        error("ACK_REQUIRED", "Review what Vantore records and accept it before starting the timer."));
  if (!task_id && policy.policy.require_task) return std::unexpected(kTaskRequired);
  return {};
}

// The policy refresh and the start check each wait at most this long.
constexpr std::chrono::seconds kStartServerLimit{5};

// Brings the policy up to date before a start; a slow or failing server never blocks it.
void refresh_policy_for_start(Engine& engine) {
  const auto began = std::chrono::steady_clock::now();
  auto fetched = fetch_policy_within(engine, kStartServerLimit);
  if (fetched) return;
  auto& log = log::get(log::kEngine);
  if (std::chrono::steady_clock::now() - began >= kStartServerLimit)
    log.info("policy fetch timed out; starting with the cached policy");
  else log.info("starting with the cached policy: {}", fetched.error().message);
}

// Asks the server whether this start may go ahead. Only its 409 refusals stop a start.
Status start_check(Engine& engine, const std::string& project_id) {
  auto lease = api_client(engine, api::HttpTimeouts{kStartServerLimit, kStartServerLimit});
  if (!lease) return {};
  const auto body = api::write_record(api::StartCheckRequest{engine.device_id(), project_id});
  auto answer = lease->client.post_json<api::IgnoredBody>("/agent/start-check", body);
  if (answer) return {};
  const api::ApiError& failure = answer.error();
  if (failure.is_unauthorized()) {
    note_unauthorized(engine);  // the timer starts; the data waits for a new sign-in
    return {};
  }
  if (const auto* refused = failure.api(); refused && refused->status == 409) {
    if (refused->code == "LIMIT_REACHED" || refused->code == "BUDGET_EXHAUSTED")
      return std::unexpected(error(refused->code.c_str(), refused->message));
    const auto* device = refused->details && refused->details->is_object() && refused->details->contains("deviceName")
                             ? &(*refused->details)["deviceName"]
                             : nullptr;
    if (device && device->is_string())
      return std::unexpected(
          error("TRACKING_ON_OTHER_DEVICE",
                fmt::format("Your timer is already running on {}. Stop it there before starting here.",
                            device->get<std::string>())));
    return std::unexpected(error("TRACKING_ON_OTHER_DEVICE", refused->message));
  }
  log::get(log::kEngine).info("start-check skipped: {}", api::to_string(failure));
  return {};
}

// Asked on the blocking pool, as the check: the host may look at the desktop again.
bool offers_screen_capture(Engine& engine) {
  try {
    return engine.blocking_pool().submit([&engine] { return engine.host().offers_screen_capture(); }).get();
  } catch (const std::exception& failure) {
    log::get(log::kEngine).warn("could not ask whether the desktop offers screen capture: {}", failure.what());
    return false;
  }
}

bool same_selection(const Segment& segment, const std::string& project_id, const std::optional<std::string>& task_id) {
  return segment.project_id == project_id && segment.task_id == task_id;
}

}  // namespace

Result<std::uint32_t> check_screen_permission(Engine& engine) {
  try {
    auto outcome = engine.blocking_pool().submit([&engine] { return engine.host().check_capture(); }).get();
    if (!outcome) return std::unexpected(outcome.error());
    return *outcome;
  } catch (const std::exception& failure) {
    return std::unexpected(internal_error(failure.what()));
  }
}

Result<Json> start_timer(Engine& engine, const std::string& project_id, const std::optional<std::string>& task_id) {
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    if (!state.session) return std::unexpected(kSignInFirst);
    if (state.segment) {
      held.unlock();
      return switch_task(engine, project_id, task_id);
    }
  }

  refresh_policy_for_start(engine);
  bool takes_screenshots = true;
  {
    auto held = engine.lock_state();
    if (auto allowed = check_start_allowed(engine.state(held), task_id); !allowed)
      return std::unexpected(allowed.error());
    if (auto within = check_limits_before_start(engine.state(held), engine.now_seconds()); !within)
      return std::unexpected(within.error());
    takes_screenshots = policy_copy_for(engine.state(held), nullptr).policy.screenshots_per_slot > 0;
  }
  if (auto checked = start_check(engine, project_id); !checked) return std::unexpected(checked.error());

  // A desktop that lets no program capture its screen still tracks work without screenshots.
  if (takes_screenshots || offers_screen_capture(engine)) {
    if (auto captured = check_screen_permission(engine); !captured) return std::unexpected(captured.error());
  }

  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  // A second start that overlapped this one may have won the race.
  if (state.segment) return engine.snapshot_locked(held);
  if (state.idle.idle) return std::unexpected(kIdlePending);
  if (!state.session) return std::unexpected(kSignInFirst);

  const std::int64_t now = engine.now_seconds();
  engine.monitor().reset_slot(now);
  state.notice.reset();
  state.on_break.reset();
  auto segment = open_segment(
      engine, state, SegmentStart{project_id, task_id, now, now, policy_copy_for(state, nullptr), std::nullopt});
  if (!segment) return std::unexpected(segment.error());
  state.segment = std::move(*segment);
  run_storage_guard(engine, state);
  engine.heartbeat_wakeup().raise();
  return engine.snapshot_locked(held);
}

Result<Json> switch_task(Engine& engine, const std::string& project_id, const std::optional<std::string>& task_id) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (!state.segment) return std::unexpected(kNotTracking);
  Segment segment = std::move(*state.segment);
  state.segment.reset();
  if (same_selection(segment, project_id, task_id)) {
    state.segment = std::move(segment);
    return engine.snapshot_locked(held);
  }
  if (!task_id && state.policy.policy.require_task) {
    state.segment = std::move(segment);
    return std::unexpected(kTaskRequired);
  }
  const std::int64_t now = engine.now_seconds();
  if (auto closed = close_segment(engine, state, segment, now); !closed) {
    state.segment = std::move(segment);
    return std::unexpected(closed.error());
  }
  close_note(engine, segment.note, now);
  auto next = open_segment(engine, state,
                           SegmentStart{project_id, task_id, now, segment.session_started_at,
                                        policy_copy_for(state, &segment), segment.note});
  if (!next) {
    stop_after_failed_open(engine, state, next.error(), now);
    return std::unexpected(next.error());
  }
  state.segment = std::move(*next);
  refresh_counts_or_log(engine, state);
  engine.heartbeat_wakeup().raise();
  return engine.snapshot_locked(held);
}

Result<Json> stop_timer(Engine& engine) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  const bool had_break = state.on_break.has_value();
  state.on_break.reset();
  if (state.segment) {
    Segment segment = std::move(*state.segment);
    state.segment.reset();
    engine.monitor().set_recording(false);
    const std::int64_t now = engine.now_seconds();
    if (auto closed = close_segment(engine, state, segment, now); !closed) return std::unexpected(closed.error());
    close_note(engine, segment.note, now);
    refresh_counts_or_log(engine, state);
    engine.request_upload();
    engine.heartbeat_wakeup().raise();
    engine.update_wakeup().raise();
  } else if (had_break) {
    engine.heartbeat_wakeup().raise();
    engine.update_wakeup().raise();
  }
  return engine.snapshot_locked(held);
}

Result<Json> take_break(Engine& engine) {
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (state.idle.idle) return std::unexpected(kIdlePending);
  if (!state.segment) return std::unexpected(kNotTracking);
  Segment segment = std::move(*state.segment);
  state.segment.reset();
  const std::int64_t now = engine.now_seconds();
  engine.monitor().set_recording(false);
  if (auto closed = close_segment(engine, state, segment, now); !closed) {
    engine.monitor().set_recording(segment.policy.record_activity);
    state.segment = std::move(segment);
    return std::unexpected(closed.error());
  }
  close_note(engine, segment.note, now);
  state.on_break = BreakState{now, segment.project_id, segment.task_id};
  refresh_counts_or_log(engine, state);
  engine.request_upload();
  engine.heartbeat_wakeup().raise();
  return engine.snapshot_locked(held);
}

Result<Json> resume_break(Engine& engine) {
  std::string project_id;
  std::optional<std::string> task_id;
  {
    auto held = engine.lock_state();
    const EngineState& state = engine.state(held);
    if (!state.on_break) return std::unexpected(error("NOT_ON_BREAK", "You are not on a break."));
    project_id = state.on_break->project_id;
    task_id = state.on_break->task_id;
  }
  auto started = start_timer(engine, project_id, task_id);
  if (started) engine.update_wakeup().raise();
  return started;
}

void stop_with_notice(Engine& engine, EngineState& state, Notice notice) {
  engine.monitor().set_recording(false);
  log::get(log::kEngine).info("timer stopped automatically: {}", notice.code);
  state.notice = notice;
  refresh_counts_or_log(engine, state);
  engine.request_upload();
  engine.heartbeat_wakeup().raise();
  engine.emit(events::kStopped, to_json(notice));
}

void stop_after_failed_open(Engine& engine, EngineState& state, const CommandError& failure, std::int64_t now) {
  stop_with_notice(engine, state, Notice{failure.code, failure.message, now, failure.settings_url});
}

}  // namespace vantore
