#pragma once
// The heartbeat: once a minute (and at once after a timer change) the agent tells the server
// what it is doing and learns clock drift, limits, budgets, suspension and tracking elsewhere.

#include <chrono>

#include "api/records.h"

namespace vantore {

class Engine;
struct EngineState;

inline constexpr std::chrono::seconds kHeartbeatPeriod{60};

// One pass: build the request, send it, apply the answer. Quiet while signed out.
void heartbeat_pass(Engine& engine);

// What an answer changes in the state (the policy check and the upload wake-up come after).
// `now` is the wall clock in Unix seconds.
void apply_heartbeat_answer(EngineState& state, const api::HeartbeatResponse& answer, std::int64_t now);

}  // namespace vantore
