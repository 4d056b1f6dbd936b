#pragma once
// The client for the organisation's server: every API request of one operation goes through
// one `ApiClient`. It joins paths below "<base>/api/v1", attaches the session's bearer token,
// classifies each answer into a value or an `ApiError`, and on an expired access token renews
// it once through the `RefreshHook` and repeats the request once.
//
// A client is built per operation and not shared between tasks; its member functions are
// nevertheless safe to call from several threads at once. It writes no log lines.
//
//   ApiClient client(base, std::make_shared<TokenCell>(token), hook);
//   auto me = client.get_json<MeResponse>("/auth/me");
//   if (!me) return to_command_error(me.error());

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "api/api_error.h"
#include "api/http_transport.h"
#include "api/record.h"
#include "support/command_error.h"

namespace vantore::api {

inline constexpr std::string_view kApiPrefix = "/api/v1";

// Trims blanks and every trailing '/'; the rest must start with "http://" or "https://"
// (lower case), else "BAD_URL" / "Server URL must start with http:// or https://".
std::expected<std::string, CommandError> normalize_api_base(std::string_view text);

// The access token of a client, shared between the client and its requests. Requests read it
// when they are sent; a renewal writes the new token.
class TokenCell {
 public:
  TokenCell() = default;
  explicit TokenCell(std::optional<std::string> token) : token_(std::move(token)) {}

  std::optional<std::string> get() const {
    std::shared_lock lock(mutex_);
    return token_;
  }
  void set(std::optional<std::string> token) {
    std::unique_lock lock(mutex_);
    token_ = std::move(token);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> token_;
};

// Renews the session after the server rejected `rejected_token` as expired; yields the new
// access token or the error of the renewal (returned unchanged by the request). It may block
// on the network. Only device sessions have one.
using RefreshHook = std::function<std::expected<std::string, ApiError>(const std::string& rejected_token)>;

// One request as `read_response` sends it; plain data, so it can always be repeated.
struct ApiRequest {
  std::string method;               // "GET", "POST" or "PUT"
  std::string url;                  // absolute: base + "/api/v1" + path
  std::optional<std::string> body;  // compact JSON, or none
  bool json_body = false;           // adds `Content-Type: application/json`
};

// The outcome of one attempt: the body of a 2xx answer, the token the server just rejected as
// expired, or a failure.
struct TokenExpired {
  std::string token;
};
using AttemptOutcome = std::variant<std::string, TokenExpired, ApiError>;

class ApiClient {
 public:
  // `base` must already be normalised. `token` may be null (no token); `hook` may be empty.
  // `timeouts` are fixed in production; tests shorten them.
  ApiClient(std::string base, std::shared_ptr<TokenCell> token, RefreshHook hook = {}, HttpTimeouts timeouts = {});

  const std::string& base() const { return base_; }
  const std::shared_ptr<TokenCell>& token_cell() const { return token_; }
  bool has_refresh_hook() const { return static_cast<bool>(hook_); }
  // base + "/api/v1" + path; `path` starts with '/' and may carry a query.
  std::string url_for(std::string_view path) const;

  // ---- typed requests: the 2xx body is read with JsonReader<T> (an empty body reads as JSON
  // null); a body that does not read gives BadResponse.
  template <class T>
  std::expected<T, ApiError> get_json(std::string_view path) const {
    return decode<T>(send(request("GET", path, std::nullopt)));
  }
  template <class T>
  std::expected<T, ApiError> post_json(std::string_view path, const OrderedJson& body) const {
    return decode<T>(send(request("POST", path, body)));
  }
  template <class T>
  std::expected<T, ApiError> put_json(std::string_view path, const OrderedJson& body) const {
    return decode<T>(send(request("PUT", path, body)));
  }
  // POST without a body and without Content-Type (sign-out).
  template <class T>
  std::expected<T, ApiError> post_empty(std::string_view path) const {
    return decode<T>(send(request("POST", path, std::nullopt)));
  }

  // The same with an explicit reader, for answers without a record type of their own.
  template <class T>
  using Reader = std::function<std::expected<T, std::string>(const Json&)>;
  template <class T>
  std::expected<T, ApiError> get_json(std::string_view path, const Reader<T>& reader) const {
    return decode_with<T>(send(request("GET", path, std::nullopt)), reader);
  }
  template <class T>
  std::expected<T, ApiError> post_json(std::string_view path, const OrderedJson& body, const Reader<T>& reader) const {
    return decode_with<T>(send(request("POST", path, body)), reader);
  }

  // ---- the two steps underneath
  // One attempt: attaches the token of the cell (if any) and classifies the answer.
  AttemptOutcome read_response(const ApiRequest& request) const;
  // `read_response` with at most one renewal through the hook and one repetition; yields the
  // body of the 2xx answer.
  std::expected<std::string, ApiError> send(const ApiRequest& request) const;

  ApiRequest request(std::string method, std::string_view path, const std::optional<OrderedJson>& body) const;

 private:
  static std::expected<Json, ApiError> parse_body(const std::string& body);

  template <class T>
  static std::expected<T, ApiError> decode(std::expected<std::string, ApiError> body) {
    if (!body) return std::unexpected(std::move(body.error()));
    if constexpr (std::is_same_v<T, IgnoredBody>) {
      return IgnoredBody{};
    } else {
      auto value = parse_body(*body);
      if (!value) return std::unexpected(std::move(value.error()));
      auto record = JsonReader<T>::read(*value);
      if (!record) return std::unexpected(ApiError::bad_response(std::move(record.error())));
      return std::move(*record);
    }
  }
  template <class T>
  static std::expected<T, ApiError> decode_with(std::expected<std::string, ApiError> body, const Reader<T>& reader) {
    if (!body) return std::unexpected(std::move(body.error()));
    auto value = parse_body(*body);
    if (!value) return std::unexpected(std::move(value.error()));
    auto record = reader(*value);
    if (!record) return std::unexpected(ApiError::bad_response(std::move(record.error())));
    return std::move(*record);
  }

  std::string base_;
  std::shared_ptr<TokenCell> token_;
  RefreshHook hook_;
  HttpTimeouts timeouts_;
};

// Any JSON value, as it came (JSON null for an empty body).
template <>
struct JsonReader<Json> {
  static std::expected<Json, std::string> read(const Json& value) { return value; }
};

// JSON null (or an empty body) reads as none; anything else must read as `T`.
template <class T>
struct JsonReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = JsonReader<T>::read(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

}  // namespace vantore::api
