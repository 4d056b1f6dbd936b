#pragma once
// Which proxy, if any, carries one request. The environment's variables come first, as libcurl
// reads them (http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, with no_proxy still
// applied by libcurl); without them the operating system's settings for the request's URL
// decide. A choice is a proxy URL in libcurl's form ("http://host:port", "socks5://host:port",
// possibly with user:password), or empty for a direct connection.

#include <span>
#include <string>
#include <string_view>

namespace vantore::api {

// The proxy for a request to `request_url`; empty: direct.
std::string choose_proxy(std::string_view request_url);

// The first entry of a proxy list (libproxy's answer, best first) that libcurl can use:
// "direct://" means no proxy; http, https and the SOCKS kinds are taken ("socks://" as SOCKS5);
// other entries (an unexpanded "wpad://" or "pac+..." entry, ftp) are skipped. An empty or
// unusable list means direct.
std::string proxy_from_list(std::span<const std::string> candidates);

}  // namespace vantore::api
