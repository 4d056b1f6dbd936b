#pragma once
// Records of password sign-in, session renewal and revalidation. Sign-out is
// `post_empty<IgnoredBody>("/auth/session/logout")`: no body, any 2xx answer.

#include <optional>
#include <string>

#include "api/record.h"

namespace vantore::api {

// The signed-in employee as the server describes them; every member is required.
struct AuthUser {
  std::string id;  // also the credential-store account and the queue's employee key
  std::string organization_id;
  std::string organization_name;
  std::string name;
  std::string email;
  std::string role;
  std::string status;
  std::string timezone;
  bool operator==(const AuthUser&) const = default;
};

// Body of POST /auth/login.
struct LoginRequest {
  std::string email;     // trimmed
  std::string password;  // exactly as typed
};

// Answer of POST /auth/login.
struct AuthResponse {
  std::string token;
  std::string expires_at;
  AuthUser user;
};

// Body of POST /auth/session/refresh.
struct SessionRefreshRequest {
  std::string refresh_token;
};

// Answer of POST /auth/session/refresh; `refresh_token` is present when the server rotates it.
struct SessionTokensResponse {
  std::string access_token;
  std::string access_token_expires_at;
  std::optional<std::string> refresh_token;
};

// Answer of GET /auth/me.
struct MeResponse {
  AuthUser user;
};

template <>
struct RecordFields<AuthUser> {
  static constexpr std::string_view name = "AuthUser";
  static constexpr auto fields = std::tuple{req("id", &AuthUser::id),
                                            req("organizationId", &AuthUser::organization_id),
                                            req("organizationName", &AuthUser::organization_name),
                                            req("name", &AuthUser::name),
                                            req("email", &AuthUser::email),
                                            req("role", &AuthUser::role),
                                            req("status", &AuthUser::status),
                                            req("timezone", &AuthUser::timezone)};
};
template <>
struct RecordFields<LoginRequest> {
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields =
      std::tuple{req("email", &LoginRequest::email), req("password", &LoginRequest::password)};
};
template <>
struct RecordFields<AuthResponse> {
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields =
      std::tuple{req("token", &AuthResponse::token), req("expiresAt", &AuthResponse::expires_at),
                 req("user", &AuthResponse::user)};
};
template <>
struct RecordFields<SessionRefreshRequest> {
  static constexpr std::string_view name = "SessionRefreshRequest";
  static constexpr auto fields = std::tuple{req("refreshToken", &SessionRefreshRequest::refresh_token)};
};
template <>
struct RecordFields<SessionTokensResponse> {
  static constexpr std::string_view name = "SessionTokensResponse";
  static constexpr auto fields =
      std::tuple{req("accessToken", &SessionTokensResponse::access_token),
                 req("accessTokenExpiresAt", &SessionTokensResponse::access_token_expires_at),
                 opt_omit("refreshToken", &SessionTokensResponse::refresh_token)};
};
template <>
struct RecordFields<MeResponse> {
  static constexpr std::string_view name = "MeResponse";
  static constexpr auto fields = std::tuple{req("user", &MeResponse::user)};
};

}  // namespace vantore::api
