#include "engine/policy.h"

#include <algorithm>
#include <cctype>

#include "api/records.h"
#include "db/local_queue.h"
#include "engine/api_access.h"
#include "engine/engine.h"
#include "engine/limits.h"
#include "support/app_identity.h"
#include "support/ascii_text.h"
#include "support/log.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

const CommandError kPolicyUnavailable{"POLICY_UNAVAILABLE",
                                      "The policy has not been loaded yet. Check your connection.", std::nullopt};
const CommandError kPolicyChanged{"POLICY_CHANGED",
                                  "The policy changed while you were reviewing it. Please review the updated version.",
                                  std::nullopt};

// The cache row, members in the order written.
struct CachedPolicy {
  std::string employee_id;
  std::optional<std::string> policy_version;
  AgentPolicy policy;
  bool requires_acknowledgement = false;
  std::optional<std::string> acknowledged_version;
  std::optional<std::string> min_agent_version;
  std::int64_t fetched_at_ms = 0;
  bool server_supported = false;
};

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const bool blank = std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
  if (blank) return std::nullopt;
  return text;
}

}  // namespace
}  // namespace vantore

namespace vantore::api {
template <>
struct RecordFields<vantore::CachedPolicy> {
  using C = vantore::CachedPolicy;
  static constexpr std::string_view name = "CachedPolicy";
  static constexpr auto fields = std::tuple{req("employeeId", &C::employee_id),
                                            req("policyVersion", &C::policy_version),
                                            req("policy", &C::policy),
                                            req("requiresAcknowledgement", &C::requires_acknowledgement),
                                            req("acknowledgedVersion", &C::acknowledged_version),
                                            req("minAgentVersion", &C::min_agent_version),
                                            req("fetchedAtMs", &C::fetched_at_ms),
                                            req("serverSupported", &C::server_supported)};
};
}  // namespace vantore::api

namespace vantore {

PolicyState load_cached_policy(db::LocalQueue& queue, const std::string& employee_id) {
  PolicyState initial;
  initial.employee_id = employee_id;
  auto row = queue.kv_get(kPolicyCacheKey);
  if (!row || !*row) return initial;
  const auto value = nlohmann::json::parse(**row, nullptr, false);
  if (value.is_discarded()) return initial;
  auto cached = api::read_record<CachedPolicy>(value);
  if (!cached || cached->employee_id != employee_id) return initial;

  PolicyState state;
  state.policy = normalize(std::move(cached->policy));
  state.version = cached->policy_version;
  state.acknowledged_version = cached->acknowledged_version;
  state.min_agent_version = non_blank(cached->min_agent_version);
  state.requires_acknowledgement = cached->requires_acknowledgement;
  state.server_supported = cached->server_supported;
  state.fetched_at_ms = cached->fetched_at_ms;
  state.employee_id = employee_id;
  state.source = PolicySource::Cache;
  return state;
}

bool apply_config(PolicyState& state, const api::AgentConfigResponse& answer, std::int64_t now_ms) {
  const bool changed = !state.version || *state.version != answer.policy_version;
  state.policy = normalize(answer.policy);
  state.version = answer.policy_version;
  state.requires_acknowledgement = answer.requires_acknowledgement;
  state.acknowledged_version = answer.acknowledged_version;
  state.min_agent_version = non_blank(answer.min_agent_version);
  state.source = PolicySource::Server;
  state.server_supported = true;
  state.fetched_at_ms = now_ms;
  return changed;
}

db::DbResult<void> save_cached_policy(db::LocalQueue& queue, const PolicyState& state) {
  if (!state.employee_id) return {};
  CachedPolicy cached{*state.employee_id,
                      state.version,
                      state.policy,
                      state.requires_acknowledgement,
                      state.acknowledged_version,
                      state.min_agent_version,
                      state.fetched_at_ms.value_or(0),
                      state.server_supported.value_or(false)};
  if (auto r = queue.kv_set(kPolicyCacheKey, api::write_record(cached).dump()); !r) return r;
  if (auto r = queue.kv_set(kPolicyVersionKey, state.version.value_or("")); !r) return r;
  return queue.kv_set(kPolicyAckedVersionKey, state.acknowledged_version.value_or(""));
}

namespace {

// The policy in force changed: a lifted, new or changed limit shows at once, with the usage of
// every current window (a server window may not have been counted yet).
void limits_follow_policy(Engine& engine, EngineState& state) {
  const std::int64_t now = engine.now_seconds();
  if (auto usage = refresh_limit_usage(engine, state, now); !usage) {
    log::get(log::kEngine).error("tracking update failed: {}", usage.error().message);
    evaluate_limits(state, now);
  }
}

Status fetch_with(Engine& engine, api::HttpTimeouts timeouts) {
  auto lease = api_client(engine, timeouts);
  if (!lease) return {};
  auto answer = lease->client.get_json<api::AgentConfigResponse>("/agent/config");
  const std::int64_t now_ms = engine.now_ms();

  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  // The employee signed out or changed while the request was out: the answer is not theirs.
  if (!same_employee(state.session, lease->user)) return {};
  if (!answer && answer.error().is_unauthorized()) {
    held.unlock();
    return std::unexpected(failed_call(engine, answer.error()));
  }

  if (answer) {
    if (apply_config(state.policy, *answer, now_ms))
      log::get(log::kEngine).info("tracking policy {} received", answer->policy_version);
    limits_follow_policy(engine, state);
    log::warn_if_failed(log::kEngine, "keep the tracking policy", save_cached_policy(engine.queue(), state.policy));
    state.suspension_reason.reset();
    return {};
  }
  const api::ApiError& error = answer.error();
  const auto status = error.status();
  if (status == 404) {
    state.policy.server_supported = false;
    state.policy.requires_acknowledgement = false;
    state.policy.fetched_at_ms = now_ms;
    log::warn_if_failed(log::kEngine, "keep the tracking policy", save_cached_policy(engine.queue(), state.policy));
    return {};
  }
  if (status == 403 && mentions_suspension(error.api()->message)) state.suspension_reason = api::to_string(error);
  return std::unexpected(api::to_command_error(error));
}

}  // namespace

bool mentions_suspension(const std::string& message) {
  return ascii_lower(message).find("suspend") != std::string::npos;
}

Status fetch_policy(Engine& engine) { return fetch_with(engine, {}); }

Status fetch_policy_within(Engine& engine, std::chrono::milliseconds limit) {
  api::HttpTimeouts timeouts;
  timeouts.connect = std::min(timeouts.connect, limit);
  timeouts.total = std::min(timeouts.total, limit);
  return fetch_with(engine, timeouts);
}

Result<Json> refresh_policy(Engine& engine) {
  if (auto fetched = fetch_policy(engine); !fetched) return std::unexpected(fetched.error());
  return engine.snapshot();
}

Result<Json> acknowledge_policy(Engine& engine, const std::optional<std::string>& policy_version) {
  auto lease = api_client(engine);
  if (!lease) return std::unexpected(api::sign_in_again_error());
  std::string current;
  {
    auto held = engine.lock_state();
    const auto& version = engine.state(held).policy.version;
    if (!version) return std::unexpected(kPolicyUnavailable);
    current = *version;
  }
  if (policy_version && *policy_version != current) return std::unexpected(kPolicyChanged);

  const api::PolicyAckRequest body{current, kAgentVersion, kPlatform};
  auto answer = lease->client.post_json<api::AgentConfigResponse>("/agent/config/ack", api::write_record(body));
  const std::int64_t now_ms = engine.now_ms();
  if (!answer) {
    if (answer.error().status() == 409) {
      log::warn_if_failed(log::kEngine, "fetch the changed tracking policy", fetch_policy(engine));
      return std::unexpected(kPolicyChanged);
    }
    return std::unexpected(failed_call(engine, answer.error()));
  }
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (same_employee(state.session, lease->user)) {
    apply_config(state.policy, *answer, now_ms);
    limits_follow_policy(engine, state);
    log::warn_if_failed(log::kEngine, "keep the tracking policy", save_cached_policy(engine.queue(), state.policy));
  }
  return engine.snapshot_locked(held);
}

}  // namespace vantore
