#pragma once
// The employee's note on the stretch being tracked: written to the queue at once, moved to
// the stretch's end when tracking stops or changes, uploaded by the upload pass.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine_state.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

// Longest note body, in characters (not bytes).
inline constexpr std::size_t kMaxNoteChars = 1000;

// Command `set_note`: trims `body` and keeps its first 1,000 characters; an empty text drops
// the running note (its row stays as it is). Otherwise creates or replaces the running note,
// writes it as a new revision and wakes the upload. Returns the snapshot.
Result<nlohmann::ordered_json> set_note(Engine& engine, const std::string& body);

// Moves the note's end to `end` (Unix seconds) and queues it again as a new revision, unless
// it already ends there. Nothing without a note. A database failure is logged and ignored.
// Called under the state lock whenever a tracked stretch ends or changes.
void close_note(Engine& engine, const std::optional<RunningNote>& note, std::int64_t end);

// `text` without blanks at both ends, cut to `max_chars` UTF-8 characters.
std::string trim_note_text(const std::string& text, std::size_t max_chars = kMaxNoteChars);

}  // namespace vantore
