#include "engine/session.h"

namespace vantore {

nlohmann::ordered_json to_json(const AuthUser& user) {
  nlohmann::ordered_json out;
  out["id"] = user.id;
  out["organizationId"] = user.organization_id;
  out["organizationName"] = user.organization_name;
  out["name"] = user.name;
  out["email"] = user.email;
  out["role"] = user.role;
  out["status"] = user.status;
  out["timezone"] = user.timezone;
  return out;
}

}  // namespace vantore
