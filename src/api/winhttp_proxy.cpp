#include "api/winhttp_proxy.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "api/text.h"
#include "support/ascii_text.h"

namespace vantore::api {

namespace {

constexpr std::string_view kSeparators = "; \t\r\n";

std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  while (pos < list.size()) {
    const auto start = list.find_first_not_of(kSeparators, pos);
    if (start == std::string_view::npos) break;
    const auto end = std::min(list.find_first_of(kSeparators, start), list.size());
    items.push_back(list.substr(start, end - start));
    pos = end;
  }
  return items;
}

struct HostPort {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  std::optional<std::string> port;
};

// "host", "host:port", "[v6]" or "[v6]:port", up to the first '/'.
HostPort split_host_port(std::string_view authority) {
  authority = authority.substr(0, authority.find('/'));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto host_end = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const auto colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
  if (colon == std::string_view::npos) return {ascii_lower(authority), std::nullopt};
  return {ascii_lower(authority.substr(0, colon)), std::string(authority.substr(colon + 1))};
}

struct Target {
  std::string scheme;
  HostPort address;  // the port is always filled in
};

std::optional<Target> parse_target(std::string_view url) {
  const auto mark = url.find(kSchemeMark);
  if (mark == std::string_view::npos) return std::nullopt;
  Target target{ascii_lower(url.substr(0, mark)), split_host_port(url.substr(mark + kSchemeMark.size()))};
  if (target.address.host.empty()) return std::nullopt;
  if (!target.address.port || target.address.port->empty())
    target.address.port = target.scheme == "https" ? "443" : "80";
  return target;
}

// '*' stands for any run of characters; everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(const Target& target, std::string_view bypass) {
  for (auto item : split_list(bypass)) {
    const std::string entry = ascii_lower(item);
    if (entry == "<local>") {
      if (target.address.host.find('.') == std::string::npos && !target.address.host.starts_with('[')) return true;
      continue;
    }
    std::string_view pattern = entry;
    if (const auto mark = pattern.find(kSchemeMark); mark != std::string_view::npos) {
      if (pattern.substr(0, mark) != target.scheme) continue;
      pattern.remove_prefix(mark + kSchemeMark.size());
    }
    const HostPort wanted = split_host_port(pattern);
    if (wanted.port && *wanted.port != *target.address.port) continue;
    if (wildcard_match(wanted.host, target.address.host)) return true;
  }
  return false;
}

// One proxy entry in libcurl's form, with the port written out.
std::string curl_proxy(std::string_view server, bool socks) {
  std::string scheme = socks ? "socks4" : "http";
  if (const auto mark = server.find(kSchemeMark); mark != std::string_view::npos) {
    scheme = ascii_lower(server.substr(0, mark));
    if (scheme == "socks") scheme = "socks4";
    server.remove_prefix(mark + kSchemeMark.size());
  }
  const HostPort address = split_host_port(server);
  if (address.host.empty()) return {};
  std::string port = address.port.value_or("");
  if (port.empty()) port = scheme.starts_with("socks") ? "1080" : scheme == "https" ? "443" : "80";
  return scheme + "://" + address.host + ":" + port;
}

}  // namespace

std::string proxy_from_winhttp(std::string_view request_url, std::string_view proxies, std::string_view bypass) {
  const auto target = parse_target(request_url);
  if (!target || bypassed(*target, bypass)) return {};

  std::optional<std::string_view> for_scheme, for_all, socks;
  for (auto entry : split_list(proxies)) {
    const auto equals = entry.find('=');
    const auto mark = entry.find(kSchemeMark);
    if (equals == std::string_view::npos || (mark != std::string_view::npos && mark < equals)) {
      if (!for_all) for_all = entry;
      continue;
    }
    const std::string key = ascii_lower(entry.substr(0, equals));
    const auto server = entry.substr(equals + 1);
    if (key == target->scheme && !for_scheme) for_scheme = server;
    if (key == "socks" && !socks) socks = server;
  }
  if (for_scheme) return curl_proxy(*for_scheme, false);
  if (for_all) return curl_proxy(*for_all, false);
  if (socks) return curl_proxy(*socks, true);
  return {};
}

}  // namespace vantore::api
