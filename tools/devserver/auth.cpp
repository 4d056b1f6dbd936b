// Password sign-in, device registration, session renewal with refresh-token rotation,
// the current user and sign-out; plus the bearer check every authenticated endpoint uses.

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

constexpr int64_t kAccessTtlMs = 3600LL * 1000;
constexpr int64_t kRefreshTtlMs = 30LL * 24 * 3600 * 1000;

std::string issue_access(State& st, const std::string& user_id, const std::string& device_row_id,
                         std::string& expires_at) {
  auto token = random_token("vat_");
  expires_at = rfc3339(now_ms() + kAccessTtlMs);
  st.access[sha256_hex(token)] = AccessToken{user_id, device_row_id, expires_at, false};
  return token;
}

std::string issue_refresh(State& st, const std::string& user_id, const std::string& device_row_id,
                          std::string& expires_at) {
  auto token = random_token("vrt_");
  expires_at = rfc3339(now_ms() + kRefreshTtlMs);
  st.refresh[sha256_hex(token)] = RefreshToken{user_id, device_row_id, expires_at, false, false};
  return token;
}

// Ends a device session: its refresh tokens stop working and its access tokens are forgotten.
// The id is taken by value: callers often pass a member of one of the tokens erased here.
void revoke_device(State& st, const std::string device_row_id) {
  for (auto& [_, r] : st.refresh) {
    if (r.device_row_id == device_row_id) r.revoked = true;
  }
  std::erase_if(st.access, [&](const auto& kv) { return kv.second.device_row_id == device_row_id; });
}

bool valid_device_info(const json& info, httplib::Response& res) {
  for (const char* key : {"deviceId", "deviceName", "platform", "agentVersion"}) {
    if (!require_string(info, key, res)) return false;
  }
  if (info.at("deviceId").get<std::string>().empty()) {
    error_answer(res, 400, "VALIDATION_ERROR", "Field 'deviceId' must not be empty.");
    return false;
  }
  if (info.contains("osVersion") && !info["osVersion"].is_string()) {
    error_answer(res, 400, "VALIDATION_ERROR", "Field 'osVersion' must be a string.");
    return false;
  }
  return true;
}

}  // namespace

User* Context::authenticate(const httplib::Request& req, httplib::Response& res, AccessToken** token) {
  auto header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0 || header.size() == prefix.size()) {
    error_answer(res, 401, "UNAUTHENTICATED", "Sign in first.");
    return nullptr;
  }
  auto it = st.access.find(sha256_hex(header.substr(prefix.size())));
  if (it == st.access.end()) {
    error_answer(res, 401, "INVALID_TOKEN", "This session is no longer valid. Sign in again.");
    return nullptr;
  }
  if (it->second.expired) {
    error_answer(res, 401, "TOKEN_EXPIRED", "The access token has expired.");
    return nullptr;
  }
  User* user = find_user(st, it->second.user_id);
  if (user == nullptr) {
    error_answer(res, 401, "INVALID_TOKEN", "This session is no longer valid. Sign in again.");
    return nullptr;
  }
  if (token != nullptr) *token = &it->second;
  return user;
}

bool Context::refuse_suspended(const User& user, httplib::Response& res) {
  if (!user.suspended) return false;
  error_answer(res, 403, "ACCOUNT_SUSPENDED", "Your account has been suspended by your organisation.");
  return true;
}

json issue_device_tokens(Context& ctx, const User& user, const json& info) {
  State& st = ctx.st;
  const auto device_id = info.value("deviceId", std::string{});
  Device* device = nullptr;
  for (auto& d : st.devices) {
    if (d.user_id == user.id && d.device_id == device_id) device = &d;
  }
  if (device == nullptr) {
    st.devices.push_back(Device{new_id(st, "dev"), user.id, device_id, "", "", ""});
    device = &st.devices.back();
  }
  device->name = info.value("deviceName", std::string{});
  device->platform = info.value("platform", std::string{});
  device->agent_version = info.value("agentVersion", std::string{});

  std::string access_exp, refresh_exp;
  auto access = issue_access(st, user.id, device->id, access_exp);
  auto refresh = issue_refresh(st, user.id, device->id, refresh_exp);
  return {{"accessToken", access},
          {"accessTokenExpiresAt", access_exp},
          {"refreshToken", refresh},
          {"refreshTokenExpiresAt", refresh_exp},
          {"user", auth_user_json(st, user)},
          {"device",
           {{"id", device->id},
            {"userId", device->user_id},
            {"deviceId", device->device_id},
            {"name", device->name},
            {"platform", device->platform},
            {"agentVersion", device->agent_version}}}};
}

void register_auth_routes(Context& ctx) {
  ctx.route("POST", "/api/v1/auth/login", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "email", res) || !require_string(*body, "password", res)) return;
    std::lock_guard lock(ctx.mu);
    const User* user = find_user_by_email(ctx.st, (*body)["email"].get<std::string>());
    // Same answer for an unknown address and a wrong password; the hash is computed either way.
    auto hash = pbkdf2_hex((*body)["password"].get<std::string>(), user ? user->password_salt : "00");
    if (user == nullptr || !equal_constant_time(hash, user->password_hash)) {
      error_answer(res, 401, "INVALID_CREDENTIALS", "The e-mail address or the password is wrong.");
      return;
    }
    if (ctx.refuse_suspended(*user, res)) return;
    std::string expires;
    auto token = issue_access(ctx.st, user->id, "", expires);
    ctx.dirty = true;
    json_answer(res, 200, {{"token", token}, {"expiresAt", expires}, {"user", auth_user_json(ctx.st, *user)}});
  });

  ctx.route("POST", "/api/v1/agent/devices/register", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    if (!ctx.st.features.device_sessions) {
      error_answer(res, 404, "NOT_FOUND", "This server has no device sessions.");
      return;
    }
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    auto body = json_body(req, res);
    if (!body || !valid_device_info(*body, res)) return;
    ctx.dirty = true;
    json_answer(res, 201, issue_device_tokens(ctx, *user, *body));
  });

  ctx.route("POST", "/api/v1/auth/session/refresh", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "refreshToken", res)) return;
    std::lock_guard lock(ctx.mu);
    State& st = ctx.st;
    auto it = st.refresh.find(sha256_hex((*body)["refreshToken"].get<std::string>()));
    if (it == st.refresh.end() || it->second.revoked) {
      error_answer(res, 401, "INVALID_REFRESH_TOKEN", "This device session has ended. Sign in again.");
      return;
    }
    if (it->second.rotated) {
      // A retired refresh token came back: someone holds a copy. End the whole device session.
      const std::string device_row_id = it->second.device_row_id;  // revoking erases the entry
      revoke_device(st, device_row_id);
      ctx.dirty = true;
      error_answer(res, 401, "REFRESH_TOKEN_REUSED", "This device session has ended. Sign in again.");
      return;
    }
    RefreshToken record = it->second;
    std::string access_exp;
    json answer;
    answer["accessToken"] = issue_access(st, record.user_id, record.device_row_id, access_exp);
    answer["accessTokenExpiresAt"] = access_exp;
    if (st.features.refresh_rotation) {
      it->second.rotated = true;
      std::string refresh_exp;
      answer["refreshToken"] = issue_refresh(st, record.user_id, record.device_row_id, refresh_exp);
      answer["refreshTokenExpiresAt"] = refresh_exp;
    }
    ctx.dirty = true;
    json_answer(res, 200, answer);
  });

  ctx.route("GET", "/api/v1/auth/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    json_answer(res, 200, {{"user", auth_user_json(ctx.st, *user)}});
  });

  ctx.route("POST", "/api/v1/auth/session/logout", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    AccessToken* token = nullptr;
    if (ctx.authenticate(req, res, &token) == nullptr) return;
    if (!token->device_row_id.empty()) {
      const std::string device_row_id = token->device_row_id;  // revoking erases the token entry
      revoke_device(ctx.st, device_row_id);
    } else {
      std::erase_if(ctx.st.access, [&](const auto& kv) { return &kv.second == token; });
    }
    ctx.dirty = true;
    res.status = 204;
  });
}

}  // namespace vantore::devserver::detail
