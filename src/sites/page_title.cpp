#include "sites/page_title.h"

#include <algorithm>
#include <array>
#include <vector>

#include "apps/text_limits.h"
#include "sites/browsers.h"
#include "sites/site_key.h"
#include "support/ascii_text.h"

namespace vantore {

namespace {

// Word endings of file names, which look like domains but are not.
constexpr std::array<std::string_view, 40> kFileEndings = {
    "md",  "rs",  "js",   "ts",  "tsx", "jsx",  "py",   "txt",  "html", "htm",  "pdf", "png", "jpg", "jpeg",
    "gif", "svg", "json", "exe", "doc", "docx", "xls",  "xlsx", "ppt",  "pptx", "csv", "zip", "log", "sh",
    "go",  "rb",  "java", "css", "xml", "yml",  "yaml", "toml", "lock", "webp", "mp4", "mp3",
};

// Title separators, in the order in which they are looked for.
constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2014 ", " \u2013 "};

constexpr char32_t kMiddleDot = U'\u00B7';
constexpr char32_t kEnDash = U'\u2013';
constexpr char32_t kEmDash = U'\u2014';

bool is_token_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.';
}

bool may_precede_token(char32_t c) {
  return is_white_space(c) || c == U'\'' || c == U'(' || c == U'[' || c == U'|' || c == kMiddleDot || c == kEnDash ||
         c == kEmDash || c == U'"';
}

bool may_follow_token(char32_t c) {
  return is_white_space(c) || c == U'\'' || c == U')' || c == U',' || c == U'/' || c == U':' || c == U']' ||
         c == U'|' || c == kMiddleDot || c == kEnDash || c == kEmDash || c == U'"';
}

// Whether a token has the shape of a domain name (not of a version number or a file name).
bool looks_like_domain(std::string_view token) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? token.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return false;
  for (std::string_view part : parts)
    if (part.empty() || part.starts_with('-') || part.ends_with('-')) return false;
  const std::string_view last = parts.back();
  if (last.size() < 2 || !std::ranges::all_of(last, is_ascii_letter)) return false;
  return std::ranges::find(kFileEndings, last) == kFileEndings.end();
}

}  // namespace

std::optional<std::string> site_from_title(std::string_view title) {
  const std::u32string text = to_scalars(to_lower_text(title));
  for (std::size_t begin = 0; begin < text.size();) {
    if (!is_token_char(text[begin])) {
      ++begin;
      continue;
    }
    std::size_t end = begin;
    while (end < text.size() && is_token_char(text[end])) ++end;
    const bool starts_well = begin == 0 || may_precede_token(text[begin - 1]);
    const bool ends_well = end == text.size() || may_follow_token(text[end]);
    if (starts_well && ends_well) {
      std::string token = from_scalars(std::u32string_view(text).substr(begin, end - begin));
      std::string_view trimmed = token;
      while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
      while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
      if (looks_like_domain(trimmed))
        if (auto site = site_key(trimmed, SiteDetail::Domain)) return site;
    }
    begin = end;
  }
  return std::nullopt;
}

std::optional<std::string> clean_page_title(std::string_view raw_title) {
  const std::string title = trim_text(raw_title);
  std::string result = title;
  for (std::size_t first = 0; first < kSeparators.size(); ++first) {
    if (title.find(kSeparators[first]) == std::string::npos) continue;
    // The cut goes at the rightmost occurrence of this separator or of one after it in order.
    std::size_t cut = 0, cut_length = 0;
    bool found = false;
    for (std::size_t k = first; k < kSeparators.size(); ++k) {
      const std::size_t at = title.rfind(kSeparators[k]);
      if (at != std::string::npos && (!found || at > cut)) cut = at, cut_length = kSeparators[k].size(), found = true;
    }
    const std::string suffix = trim_text(std::string_view(title).substr(cut + cut_length));
    const std::string normalized = normalized_application_name(suffix);
    if (is_browser_name(normalized) || starts_with_browser_name(normalized) || has_private_window_marker(suffix))
      result = trim_text(std::string_view(title).substr(0, cut));
    break;
  }
  result = cut_chars(result, kMaxTitleChars);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace vantore
