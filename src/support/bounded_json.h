#pragma once
// Reading JSON that comes from outside the process (a driver's input line, a page message)
// with a limit on nesting: the reader works without recursion, and a document deeper than the
// limit is refused before any value is built, so copying, printing or freeing what was read
// can never exhaust the stack.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantore {

// Far deeper than any message of this program, far shallower than what a thread's stack holds.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The parsed document, or why it was refused: not JSON (the parser's text), or nested deeper
// than `max_depth` arrays and objects.
std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text,
                                                              std::size_t max_depth = kMaxJsonDepth);

}  // namespace vantore
