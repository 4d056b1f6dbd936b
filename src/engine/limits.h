#pragma once
// Daily and weekly limits, project budgets and the organisation's stops at a slot end: how
// they are evaluated, when they warn, when they stop the timer and which notice remains.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "engine/engine_state.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

// The local day and the local week (from Monday) containing `now`.
struct LimitWindows {
  std::int64_t day_start = 0, day_end = 0;
  std::int64_t week_start = 0, week_end = 0;
};
LimitWindows limit_windows(std::int64_t now);

// "8 h", "7.5 h", "8.25 h".
std::string format_hours(std::int64_t seconds);

// Re-reads the closed seconds of every current limit window (part of refreshing the counts).
Status refresh_limit_usage(Engine& engine, EngineState& state, std::int64_t now);
// Whether every current limit window already holds its usage (from an earlier reading).
bool limit_windows_read(const LimitTracker& limits, std::int64_t now);
// The reading part of it, on a connection whose lock the caller holds, for a signed-in state;
// the caller evaluates the limits afterwards.
db::DbResult<void> read_limit_usage(db::Connection& db, EngineState& state, std::int64_t now);

// After recorded time was discarded: the high-water marks forget the removed seconds, so the
// next usage refresh shows only what is still recorded.
void forget_discarded_usage(LimitTracker& limits);

// The limit with the least time left, raising the high-water marks it passes; also cached in
// the state for the snapshot.
std::optional<EvaluatedLimit> evaluate_limits(EngineState& state, std::int64_t now);

// Refuses a start while a limit is used up.
Status check_limits_before_start(EngineState& state, std::int64_t now);

// Why the organisation would stop the running timer at `slot_end`, if it would.
std::optional<Notice> slot_end_notice(const EngineState& state, const std::optional<std::string>& task_id,
                                      std::int64_t slot_end);

// Tick step while tracking: counts the open seconds, stops for a used-up budget or limit
// (closing the segment at now), and warns once per window at 90 %. Yields the stop notice.
Result<std::optional<Notice>> limit_step(Engine& engine, EngineState& state, Segment& segment, std::int64_t now);

// Tick step while not tracking: the open seconds are none.
void limit_step_idle_timer(EngineState& state, std::int64_t now);

Result<nlohmann::ordered_json> dismiss_notice(Engine& engine);

}  // namespace vantore
