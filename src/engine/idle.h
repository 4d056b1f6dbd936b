#pragma once
// Idle time: noticing that nobody uses the computer while the timer runs, holding back the
// rows that may contain that time, and the employee's answer (keep it or drop it).

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/notice.h"
#include "support/command_error.h"

namespace vantore {

class Engine;
struct EngineState;
struct Segment;

// Tick step while tracking: opens the idle question once the last input is older than the
// policy's idle time-out, holds the rows that ended after the idle began and emits the event.
// While the question is open it retries a hold that failed.
Status enter_idle_if_due(Engine& engine, EngineState& state, const Segment& segment, std::int64_t now);

// Tick step while not tracking: retries a hold of the open question that failed (a new
// failure is logged).
void retry_idle_hold(Engine& engine, EngineState& state);

// Tick step while tracking: when nobody answered by the auto-stop time, closes the segment at
// the start of the idle time, removes the idle data and yields the notice to stop with. The
// question stays open until the removal has committed, so a failure is retried next tick.
Result<std::optional<Notice>> auto_stop_if_due(Engine& engine, EngineState& state, Segment& segment, std::int64_t now);

// Tick step after the wall clock jumped (the segment already cut and reopened): an open
// question is closed and its idle time discarded, as if nobody had answered.
Status discard_idle_after_clock_change(Engine& engine, EngineState& state);

// The employee's answer; without an open question only the snapshot comes back.
Result<nlohmann::ordered_json> resolve_idle(Engine& engine, bool keep);

// Removes what was recorded from `since` on in held rows, then releases every hold.
Status discard_idle(Engine& engine, std::int64_t since);

}  // namespace vantore
