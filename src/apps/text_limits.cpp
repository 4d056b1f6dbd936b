#include "apps/text_limits.h"

namespace vantore {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  // The allowed range of the second byte depends on the lead byte (this excludes overlong
  // forms, surrogates and values above U+10FFFF); later bytes are plain continuations.
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  char32_t value = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2, value = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {kReplacementChar, i};
    const unsigned char next = byte(i);
    const bool ok = i == 1 ? in_range(next, second_low, second_high) : in_range(next, 0x80, 0xBF);
    if (!ok) return {kReplacementChar, i};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    if (ch.value == kReplacementChar)
      append_utf8(out, ch.value);  // also re-encodes a genuine U+FFFD, which is the same bytes
    else out.append(text.substr(pos, ch.length));
    pos += ch.length;
  }
  return out;
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    out += ch.value;
    pos += ch.length;
  }
  return out;
}

std::string from_scalars(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_text(std::string_view text) {
  std::u32string chars = to_scalars(text);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  return from_scalars(std::u32string_view(chars).substr(begin, end - begin));
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < max_chars; ++count) {
    const auto ch = decode_utf8_at(text, pos);
    if (ch.value == kReplacementChar) append_utf8(out, ch.value);
    else out.append(text.substr(pos, ch.length));
    pos += ch.length;
  }
  return out;
}

char32_t to_lower_char(char32_t c) {
  const auto even_upper = [c] { return (c % 2 == 0) ? c + 1 : c; };
  const auto odd_upper = [c] { return (c % 2 == 1) ? c + 1 : c; };
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Latin Extended-A: pairs of capital and small letter, shifted by one at U+0138.
  if (c == 0x130) return U'i';
  if (c >= 0x100 && c <= 0x137) return even_upper();
  if (c >= 0x139 && c <= 0x148) return odd_upper();
  if (c >= 0x14A && c <= 0x177) return even_upper();
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return odd_upper();
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x460 && c <= 0x481) return even_upper();
  if (c >= 0x48A && c <= 0x4BF) return even_upper();
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return odd_upper();
  if (c >= 0x4D0 && c <= 0x52F) return even_upper();
  // Armenian.
  if (c >= 0x531 && c <= 0x556) return c + 48;
  // Latin Extended Additional (Vietnamese and others).
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return even_upper();
  if (c == 0x1E9E) return 0xDF;
  // Letter-like symbols that are capitals of ordinary letters.
  if (c == 0x2126) return 0x3C9;
  if (c == 0x212A) return U'k';
  if (c == 0x212B) return 0xE5;
  // Full-width Latin capitals.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

std::string to_lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    append_utf8(out, to_lower_char(ch.value));
    pos += ch.length;
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    pos += ch.length;
    if (is_white_space(ch.value)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, ch.value);
  }
  return out;
}

}  // namespace vantore
