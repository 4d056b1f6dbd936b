#pragma once
// The signed-in employee and the session the agent holds for them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantore {

struct AuthUser {
  std::string id;
  std::string organization_id;
  std::string organization_name;
  std::string name;
  std::string email;
  std::string role;
  std::string status;
  std::string timezone;
  bool operator==(const AuthUser&) const = default;
};

struct Session {
  std::string api_base;  // normalised server URL
  std::string token;     // current access token
  std::string expires_at;  // as the server sent it, never interpreted
  AuthUser user;
  std::optional<std::string> device_row_id;  // present only for a device session

  bool is_device_session() const { return device_row_id.has_value(); }
};

// `id`, `organizationId`, `organizationName`, `name`, `email`, `role`, `status`, `timezone`.
nlohmann::ordered_json to_json(const AuthUser& user);

}  // namespace vantore
