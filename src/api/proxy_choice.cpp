#include "api/proxy_choice.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "api/system_proxy.h"
#include "api/text.h"
#include "support/ascii_text.h"

namespace vantore::api {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The scheme of a URL in lower case; empty when it has none.
std::string scheme_of(std::string_view url) {
  const auto mark = url.find(kSchemeMark);
  return mark == std::string_view::npos ? std::string() : ascii_lower(url.substr(0, mark));
}

std::string environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

// libcurl's own lookup order. For plain HTTP only the lower-case name counts: the upper-case one
// is what a web server's CGI environment sets from a request header.
std::string environment_proxy(const std::string& scheme) {
  std::vector<std::string> names;
  if (!scheme.empty()) {
    names.push_back(scheme + "_proxy");
    if (scheme != "http") names.push_back(upper(scheme) + "_PROXY");
  }
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const auto& name : names) {
    if (auto value = environment_value(name); !value.empty()) return value;
  }
  return {};
}

// libcurl reads a proxy without a scheme as HTTP; writing the scheme out keeps its credentials
// recognisable, and removable, in transport texts.
std::string with_scheme(std::string proxy) {
  if (proxy.find(kSchemeMark) == std::string::npos) proxy.insert(0, "http://");
  return proxy;
}

// The request's address without its query and fragment: a presigned address carries its
// signature there, and a proxy script needs no more than scheme, host, port and path.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

std::string choose_proxy(std::string_view request_url) {
  if (auto from_environment = environment_proxy(scheme_of(request_url)); !from_environment.empty())
    return with_scheme(std::move(from_environment));
  return system_proxy_for(without_query(request_url));
}

std::string proxy_from_list(std::span<const std::string> candidates) {
  constexpr std::array<std::string_view, 6> kUsable = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  for (const auto& candidate : candidates) {
    const std::string scheme = scheme_of(candidate);
    if (scheme == "direct") return {};
    if (scheme == "socks") return "socks5" + candidate.substr(candidate.find(kSchemeMark));
    for (auto usable : kUsable) {
      if (scheme == usable) return candidate;
    }
  }
  return {};
}

}  // namespace vantore::api
