#include "sites/site_key.h"

#include <algorithm>
#include <array>

#include "apps/text_limits.h"
#include "support/ascii_text.h"

namespace vantore {

namespace {

constexpr std::array<std::string_view, 20> kBrowserPagePrefixes = {
    "about:",
    "chrome:",
    "chrome-extension:",
    "chrome-search:",
    "chrome-untrusted:",
    "edge:",
    "extension:",
    "brave:",
    "opera:",
    "vivaldi:",
    "arc:",
    "moz-extension:",
    "file:",
    "view-source:",
    "devtools:",
    "data:",
    "blob:",
    "javascript:",
    "safari-resource:",
    "favorites:",
};

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_ascii_digits(std::string_view text) { return std::ranges::all_of(text, is_ascii_digit); }

// What remains after the scheme ("https://", or "//" alone), or nothing when the text names
// a scheme that is not a web address ("mailto:x"). "localhost:8080" is a host with a port,
// not a scheme, because a digit follows the colon.
std::optional<std::string_view> skip_scheme(std::string_view text) {
  if (!text.empty() && is_ascii_letter(text[0])) {
    std::size_t end = 1;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '+' ||
                                 text[end] == '-' || text[end] == '.'))
      ++end;
    const std::string_view rest = text.substr(end);
    if (rest.starts_with("://")) return rest.substr(3);
    if (rest.starts_with(':') && (rest.size() == 1 || !is_ascii_digit(rest[1]))) return std::nullopt;
  }
  if (text.starts_with("//")) return text.substr(2);
  return text;
}

std::optional<std::string> bracketed_host(std::string_view authority) {
  const std::size_t close = authority.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = authority.substr(1, close - 1);
  const std::string_view after = authority.substr(close + 1);
  if (!after.empty() && !(after[0] == ':' && all_ascii_digits(after.substr(1)))) return std::nullopt;
  if (inside.empty() || !std::ranges::all_of(inside, [](char c) { return is_hex_digit(c) || c == '.' || c == ':'; }))
    return std::nullopt;
  return ascii_lower(authority.substr(0, close + 1));
}

bool is_valid_host(std::string_view host) {
  for (std::size_t pos = 0; pos < host.size();) {
    const auto ch = decode_utf8_at(host, pos);
    pos += ch.length;
    if (ch.value < 0x80) {
      const char c = static_cast<char>(ch.value);
      if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_')) return false;
    } else if (is_white_space(ch.value)) {
      return false;
    }
  }
  if (host == "localhost") return true;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (part.empty() || part.starts_with('-')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

std::optional<std::string> plain_host(std::string_view authority) {
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos && !all_ascii_digits(authority.substr(colon + 1))) return std::nullopt;
  std::string host = to_lower_text(authority.substr(0, colon));
  while (host.ends_with('.')) host.pop_back();
  if (host.starts_with("www.")) host.erase(0, 4);
  if (!is_valid_host(host)) return std::nullopt;
  return host;
}

}  // namespace

std::optional<std::string> site_key(std::string_view raw_address, SiteDetail detail) {
  const std::string address = trim_text(raw_address);
  if (address.empty()) return std::nullopt;
  const std::string lower = ascii_lower(address);
  if (std::ranges::any_of(kBrowserPagePrefixes, [&](std::string_view p) { return lower.starts_with(p); }))
    return std::string(kBrowserPageSite);

  const auto rest = skip_scheme(address);
  if (!rest) return std::nullopt;
  const std::size_t authority_end = rest->find_first_of("/?#");
  std::string_view authority = rest->substr(0, authority_end);
  const std::string_view path_part =
      authority_end == std::string_view::npos ? std::string_view() : rest->substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  auto host = authority.starts_with('[') ? bracketed_host(authority) : plain_host(authority);
  if (!host) return std::nullopt;

  std::string site = std::move(*host);
  if (detail == SiteDetail::FullUrl && path_part.starts_with('/')) {
    std::string_view path = path_part.substr(0, path_part.find_first_of("?#"));
    while (path.ends_with('/')) path.remove_suffix(1);
    site += path;
  }
  return cut_chars(site, kMaxSiteChars);
}

}  // namespace vantore
