#pragma once
// The signed-in employee and the session the agent holds for them. The session is kept in
// memory under the state lock and as JSON in the key-value row `session`; the refresh token is
// never part of it (the credential store keeps that).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/record.h"
#include "support/command_error.h"

namespace vantore {

using AuthUser = api::AuthUser;

struct Session {
  std::string api_base;    // normalised server URL
  std::string token;       // current access token
  std::string expires_at;  // as the server sent it, never interpreted
  AuthUser user;
  std::optional<std::string> device_row_id;  // present only for a device session

  bool is_device_session() const { return device_row_id.has_value(); }
  bool operator==(const Session&) const = default;
};

// `id`, `organizationId`, `organizationName`, `name`, `email`, `role`, `status`, `timezone`.
nlohmann::ordered_json to_json(const AuthUser& user);

// The `session` row: `apiBase`, `token`, `expiresAt`, `user`, `deviceRowId` (null for a
// password session).
std::string session_row(const Session& session);
// None when the text is not JSON or not a complete session.
std::optional<Session> read_session_row(const std::string& text);

// What a command that needs a session answers without one.
inline const CommandError kSignInFirst{"UNAUTHORIZED", "Please sign in first.", std::nullopt};

}  // namespace vantore

namespace vantore::api {
template <>
struct RecordFields<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = std::tuple{req("apiBase", &Session::api_base), req("token", &Session::token),
                                            req("expiresAt", &Session::expires_at), req("user", &Session::user),
                                            opt("deviceRowId", &Session::device_row_id)};
};
}  // namespace vantore::api
