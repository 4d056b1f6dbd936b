#pragma once
// One HTTP exchange over libcurl with the connection settings every server conversation uses:
// user agent, `Accept: */*`, connection and whole-request time-outs, at most 10 redirects,
// the proxy chosen for the request's URL (the environment's variables, then the operating
// system's settings), and TLS verified against the built-in root list only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantore::api {

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};
inline constexpr std::chrono::milliseconds kStorageUploadTimeout{120'000};
inline constexpr long kMaxRedirects = 10;
// Answers larger than this are refused rather than held in memory; no server record comes
// anywhere near it.
inline constexpr std::size_t kMaxResponseBytes = 64u << 20;

// "VantoreDesktop/<version>".
const std::string& user_agent();

struct HttpTimeouts {
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds total = kRequestTimeout;  // from sending to the end of the body
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST" or "PUT"
  std::string url;     // absolute
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // none: the request has no body
  std::size_t max_response_bytes = kMaxResponseBytes;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// Sends the request and reads the whole answer. Only the headers given are added to the fixed
// ones (no default Content-Type, no `Expect`). A transport failure yields the transport's text,
// with URL queries and credentials removed.
std::expected<HttpResponse, std::string> perform_http(const HttpRequest& request, const HttpTimeouts& timeouts);

// True when `name` is an HTTP header name (a token) and `value` holds no line break or NUL.
bool is_valid_header(const HttpHeader& header);

}  // namespace vantore::api
