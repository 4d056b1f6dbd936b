#pragma once
// Starting, switching, stopping, pausing and resuming the timer, and the engine's own stop.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/notice.h"
#include "support/command_error.h"

namespace vantore {

class Engine;
struct EngineState;
struct Segment;

// The screen-capture check on a blocking worker: the number of monitors grabbed, the capture
// error, or "INTERNAL" when the worker itself failed.
Result<std::uint32_t> check_screen_permission(Engine& engine);

// Each answers the snapshot taken after its work, or the reason it refused.
Result<nlohmann::ordered_json> start_timer(Engine& engine, const std::string& project_id,
                                           const std::optional<std::string>& task_id);
Result<nlohmann::ordered_json> switch_task(Engine& engine, const std::string& project_id,
                                           const std::optional<std::string>& task_id);
Result<nlohmann::ordered_json> stop_timer(Engine& engine);
Result<nlohmann::ordered_json> take_break(Engine& engine);
Result<nlohmann::ordered_json> resume_break(Engine& engine);

// The engine stopped the timer on its own; the caller has already closed the segment and
// taken it out of the state. Runs under the state lock.
void stop_with_notice(Engine& engine, EngineState& state, Notice notice);

// The running segment was closed but the next one could not open: the timer stops at `now`
// with the failure as its notice rather than silently. Runs under the state lock.
void stop_after_failed_open(Engine& engine, EngineState& state, const CommandError& failure, std::int64_t now);

}  // namespace vantore
