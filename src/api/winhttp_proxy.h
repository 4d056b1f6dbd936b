#pragma once
// WinHTTP's description of a proxy set-up (the current user's Internet settings, or the answer
// of an auto-config script), turned into libcurl's form for one request. Plain text in, plain
// text out, so it builds and is tested on every platform.

#include <string>
#include <string_view>

namespace vantore::api {

// `proxies`: entries "[<scheme>=][<scheme>://]<host>[:<port>]" separated by ';' or blanks, as in
// "http=proxy:80;https=proxy:443;socks=socks-host:1080" or "proxy:8080". An entry for the
// request's scheme wins, then an entry without a scheme, then a "socks=" entry (SOCKS4); a
// proxy without a port uses 80 (1080 for SOCKS), as WinHTTP does.
// `bypass`: hosts that go direct, separated by ';' or blanks: "<local>" for names without a
// dot, and patterns with '*' wildcards, optionally with a scheme and a port.
// Answers a proxy URL for libcurl, or empty for a direct connection.
std::string proxy_from_winhttp(std::string_view request_url, std::string_view proxies, std::string_view bypass);

}  // namespace vantore::api
