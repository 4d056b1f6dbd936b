#pragma once
// ASCII tests, case folding and trimming for protocol text (URL schemes, host names, desktop
// and version names, typed codes): the same on every machine, whatever locale the process
// runs in, and never touching the bytes of a UTF-8 sequence.

#include <string>
#include <string_view>

namespace vantore {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` with A-Z turned into a-z; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `text` without the blanks (space, tab, line ends, vertical tab, form feed) around it.
inline std::string trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace vantore
