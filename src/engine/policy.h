#pragma once
// The organisation policy: loading the cached copy of an employee, fetching it from the
// server, applying and caching an answer, and acknowledging a version.
//
// Other engine code calls `fetch_policy` (or `fetch_policy_within` with a time limit, as the
// timer's start does) to bring the policy up to date before it decides anything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/policy.h"
#include "db/db_error.h"
#include "engine/policy_state.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

namespace db {
class LocalQueue;
}

// Key-value rows of the policy cache.
inline constexpr const char* kPolicyCacheKey = "agent_policy";
inline constexpr const char* kPolicyVersionKey = "agent_policy_version";
inline constexpr const char* kPolicyAckedVersionKey = "agent_policy_acked_version";

// The cached policy of `employee_id` (source CACHE), or the initial state for that employee
// when there is no cache, it cannot be read, or it belongs to someone else.
PolicyState load_cached_policy(db::LocalQueue& queue, const std::string& employee_id);

// Takes a server answer into the state; true when the version is new to it.
bool apply_config(PolicyState& state, const api::AgentConfigResponse& answer, std::int64_t now_ms);

// Whether a refusal's message speaks of a suspension (of the employee or the organisation).
bool mentions_suspension(const std::string& message);

// Writes the cache rows of the state's employee (nothing without one); the first failing
// write stops and is returned.
db::DbResult<void> save_cached_policy(db::LocalQueue& queue, const PolicyState& state);

// Brings the policy up to date from the server. Succeeds without a request when there is no
// usable session; a network or server failure leaves the policy in force untouched.
Status fetch_policy(Engine& engine);
// The same with every request of the fetch limited to `limit`.
Status fetch_policy_within(Engine& engine, std::chrono::milliseconds limit);

// Commands.
Result<nlohmann::ordered_json> refresh_policy(Engine& engine);
Result<nlohmann::ordered_json> acknowledge_policy(Engine& engine, const std::optional<std::string>& policy_version);

}  // namespace vantore
