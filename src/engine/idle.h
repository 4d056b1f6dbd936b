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
Status enter_idle_if_due(Engine& engine, EngineState& state, const Segment& segment, std::int64_t now);

// Tick step while tracking: when nobody answered by the auto-stop time, closes the segment at
// the start of the idle time, removes the idle data and yields the notice to stop with.
Result<std::optional<Notice>> auto_stop_if_due(Engine& engine, EngineState& state, Segment& segment,
                                               std::int64_t now);

// The employee's answer; without an open question only the snapshot comes back.
Result<nlohmann::ordered_json> resolve_idle(Engine& engine, bool keep);

// Removes what was recorded from `since` on in held rows, then releases every hold.
Status discard_idle(Engine& engine, std::int64_t since);

}  // namespace vantore
