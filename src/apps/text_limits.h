#pragma once
// Text handling shared by the sensors: valid UTF-8, white space, lower case and length limits
// counted in Unicode scalar values (not bytes).
//
// Window titles and application names come from the platform and may hold anything. Every
// function here accepts arbitrary bytes: an invalid UTF-8 sequence is read as U+FFFD (each
// maximal invalid subpart once), so the results are always valid UTF-8 and safe to write as JSON.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantore {

// Longest window title and application name that the agent keeps.
inline constexpr std::size_t kMaxTitleChars = 1024;
inline constexpr std::size_t kMaxApplicationChars = 256;

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// The scalar value at byte `pos` and the number of bytes it takes (at least 1 while pos is
// inside the text). An invalid sequence gives U+FFFD and the length of its maximal subpart.
struct Utf8Char {
  char32_t value;
  std::size_t length;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t value);

// The text with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
std::u32string to_scalars(std::string_view text);
std::string from_scalars(std::u32string_view text);

// Unicode White_Space (ASCII spaces and controls 9-13, NEL, NBSP, the general-punctuation
// spaces, line and paragraph separators, ideographic space).
bool is_white_space(char32_t c);

// The text without leading and trailing white space, made valid UTF-8.
std::string trim_text(std::string_view text);

// The first `max_chars` scalar values of the text, made valid UTF-8.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Simple one-to-one lower-casing: ASCII, Latin-1, Latin Extended-A and Additional, Greek,
// Cyrillic, Armenian and full-width Latin. Other characters stay as they are.
char32_t to_lower_char(char32_t c);
std::string to_lower_text(std::string_view text);

// The text split at white space and joined with single spaces (no space at either end).
std::string collapse_white_space(std::string_view text);

}  // namespace vantore
