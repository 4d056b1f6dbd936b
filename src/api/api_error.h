#pragma once
// How a conversation with the organisation's server can fail, and how such a failure reads for
// the page (`CommandError`) and for log lines and status texts (its text form).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/command_error.h"

namespace vantore::api {

class ApiError {
 public:
  // The request never produced a readable response (name resolution, connection, TLS,
  // time-out, reset, broken body). `text` is the transport's description, free of URL queries.
  struct Offline {
    std::string text;
    bool operator==(const Offline&) const = default;
  };
  // The session is no longer valid.
  struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
  };
  // The server answered outside 200..299 (or 401 to a request sent without a token).
  struct Api {
    std::string code;
    std::string message;
    std::optional<nlohmann::json> details;  // carried for callers; never shown or logged
    std::uint16_t status = 0;
    // The body was not the server's error object: a page from a proxy, a load balancer or a
    // captive portal in front of the server (or no body at all). Such an answer says nothing
    // about the request itself.
    bool foreign_body = false;
    bool operator==(const Api&) const = default;
  };
  // A 2xx answer whose body is not the expected record; `text` is the reader's description.
  struct BadResponse {
    std::string text;
    bool operator==(const BadResponse&) const = default;
  };

  using Kind = std::variant<Offline, Unauthorized, Api, BadResponse>;

  ApiError(Offline e) : kind_(std::move(e)) {}
  ApiError(Unauthorized e) : kind_(e) {}
  ApiError(Api e) : kind_(std::move(e)) {}
  ApiError(BadResponse e) : kind_(std::move(e)) {}

  static ApiError offline(std::string text) { return Offline{std::move(text)}; }
  static ApiError unauthorized() { return Unauthorized{}; }
  static ApiError api(std::uint16_t status, std::string code, std::string message,
                      std::optional<nlohmann::json> details = std::nullopt) {
    return Api{std::move(code), std::move(message), std::move(details), status};
  }
  // An answer outside 200..299 whose body is not an error object: code "HTTP_ERROR", the
  // start of the body as message.
  static ApiError http_error(std::uint16_t status, std::string excerpt) {
    return Api{"HTTP_ERROR", std::move(excerpt), std::nullopt, status, true};
  }
  static ApiError bad_response(std::string text) { return BadResponse{std::move(text)}; }

  const Kind& kind() const { return kind_; }
  bool is_offline() const { return std::holds_alternative<Offline>(kind_); }
  bool is_unauthorized() const { return std::holds_alternative<Unauthorized>(kind_); }
  bool is_bad_response() const { return std::holds_alternative<BadResponse>(kind_); }
  // The server's refusal, or null for the other kinds.
  const Api* api() const { return std::get_if<Api>(&kind_); }
  // An answer that did not come from the server's own error handling (see `Api::foreign_body`).
  bool is_foreign_answer() const {
    const Api* a = api();
    return a && a->foreign_body;
  }
  // The HTTP status of an `Api` error, or none.
  std::optional<std::uint16_t> status() const;
  // The transport text of an `Offline` error, or null.
  const std::string* offline_text() const;

  bool operator==(const ApiError&) const = default;

 private:
  Kind kind_;
};

// Text form for log lines and status texts: "network: <text>", "session expired",
// "<status>: <code> — <message>", "unexpected response: <text>".
std::string to_string(const ApiError& error);

// The error object a command hands to the page: "OFFLINE" / "Cannot reach the Vantore server:
// <text>", "UNAUTHORIZED" / "Your session expired — please sign in again.", the server's own code
// and message, "BAD_RESPONSE" / the reader's text.
CommandError to_command_error(const ApiError& error);

// The failure of an operation that needs a client while there is no usable session; nothing
// is sent in that case.
CommandError sign_in_again_error();

}  // namespace vantore::api
