#pragma once
// Segments: the open piece of the running ten-minute slot and the queue row it owns.
// Every function here runs under the state lock; the database lock is taken inside.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "engine/segment_policy.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

struct SegmentStart {
  std::string project_id;
  std::optional<std::string> task_id;
  std::int64_t start = 0;
  std::int64_t session_start = 0;
  PolicyCopy policy;
  std::optional<RunningNote> note;
};

// The copy a segment takes of the policy in force: unchanged at a start, the most
// restrictive mix with `previous` while a continued timer meets an unacknowledged policy.
PolicyCopy policy_copy_for(const EngineState& state, const Segment* previous);

// Creates the segment and inserts its row; stores the last selection.
Result<Segment> open_segment(Engine& engine, EngineState& state, SegmentStart start);
// Rewrites the open row with the figures so far (the activity buffer is only read).
Status save_segment(Engine& engine, EngineState& state, Segment& segment, std::int64_t now);
// Writes the final figures at `t` and closes the row, or removes the row when it covers no
// time, in one transaction; the activity buffer is cleared only once that has committed.
Status close_segment(Engine& engine, EngineState& state, Segment& segment, std::int64_t t);
// Re-reads today's closed total (and, with a session, the other cached counts).
Status refresh_counts(Engine& engine, EngineState& state);
// The same where the caller carries on without the figures: a failure is logged.
void refresh_counts_or_log(Engine& engine, EngineState& state);

}  // namespace vantore
