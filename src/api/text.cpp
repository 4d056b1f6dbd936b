#include "api/text.h"

#include <algorithm>
#include <array>

namespace vantore::api {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed; in that
// case `consumed` is the length of its maximal subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, low = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, high = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, low = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, high = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const bool ok = i == 1 ? in(b, low, high) : in(b, 0x80, 0xBF);
    if (!ok) break;
  }
  if (i == need + 1) return need + 1;
  consumed = i;
  return 0;
}

// UTF-8 encodings of the Unicode White_Space characters above ASCII.
constexpr std::array<std::string_view, 18> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
constexpr std::string_view kMediumMathSpace = "\xE2\x81\x9F";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t leading_space(std::string_view t) {
  if (t.empty()) return 0;
  if (is_ascii_space(t.front())) return 1;
  for (auto sp : kUnicodeSpaces)
    if (t.starts_with(sp)) return sp.size();
  return t.starts_with(kMediumMathSpace) ? kMediumMathSpace.size() : 0;
}

std::size_t trailing_space(std::string_view t) {
  if (t.empty()) return 0;
  if (is_ascii_space(t.back())) return 1;
  for (auto sp : kUnicodeSpaces)
    if (t.ends_with(sp)) return sp.size();
  return t.ends_with(kMediumMathSpace) ? kMediumMathSpace.size() : 0;
}

bool is_word_break(char c) { return is_ascii_space(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

}  // namespace

std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  std::size_t pos = 0, chars = 0;
  while (pos < bytes.size() && chars < max_chars) {
    std::size_t consumed = 0;
    if (const auto len = sequence_length(bytes, pos, consumed); len > 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      out.append(kReplacement);
      pos += consumed;
    }
    ++chars;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string strip_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_word_break(text[pos])) {
      out.push_back(text[pos++]);
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !is_word_break(text[end])) ++end;
    std::string_view word = text.substr(pos, end - pos);
    // A word counts as an address when it names a scheme or a path; its query starts at the
    // first '?' (or its fragment at '#') and runs to the end of the word.
    const auto cut = word.find_first_of("?#");
    const bool address = word.find("://") != std::string_view::npos || word.find('/') < cut;
    if (address && cut != std::string_view::npos) {
      out.append(word.substr(0, cut));
      // Keep closing punctuation that belongs to the sentence, not to the address.
      auto tail = word.substr(cut);
      std::size_t keep = tail.size();
      while (keep > 0 && (tail[keep - 1] == ')' || tail[keep - 1] == ',' || tail[keep - 1] == ';')) --keep;
      out.append(tail.substr(keep));
    } else {
      out.append(word);
    }
    pos = end;
  }
  return out;
}

std::string strip_url_credentials(std::string_view text) {
  // Where the authority of an address ends: its path, query or fragment, a blank, or the quote
  // around it.
  const auto ends_authority = [](char c) {
    return std::string_view("/?#'\"<>` \t\r\n").find(c) != std::string_view::npos;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto mark = text.find(kSchemeMark, pos);
    if (mark == std::string_view::npos) break;
    const std::size_t authority = mark + kSchemeMark.size();
    out.append(text.substr(pos, authority - pos));
    std::size_t end = authority;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    // The last '@' of the authority ends the user information (a password may hold an '@').
    const auto at = text.substr(authority, end - authority).rfind('@');
    pos = at == std::string_view::npos ? authority : authority + at + 1;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace vantore::api
