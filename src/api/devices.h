#pragma once
// Records of device registration and the browser device link.

#include <cstdint>
#include <optional>
#include <string>

#include "api/auth.h"
#include "api/record.h"

namespace vantore::api {

// This installation, sent to POST /agent/devices/register and /agent/devices/authorize.
struct DeviceInfo {
  std::string device_id;
  std::string device_name;
  std::string platform;
  std::optional<std::string> os_version;  // left out when unknown
  std::string agent_version;
};

// The server's record of a device; only `id` is used.
struct DeviceDto {
  std::string id;
  std::string user_id;
  std::string device_id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> agent_version;
};

// Answer of device registration and of a successful device-link poll.
struct DeviceTokenResponse {
  std::string access_token;
  std::string access_token_expires_at;
  std::string refresh_token;
  std::string refresh_token_expires_at;  // read, not used
  AuthUser user;
  DeviceDto device;
};

// Answer of POST /agent/devices/authorize.
struct DeviceAuthorizeResponse {
  std::string device_code;  // secret polling handle; never shown
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds between polls
};

// Body of POST /agent/devices/token.
struct DeviceTokenRequest {
  std::string device_code;
};

template <>
struct RecordFields<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields =
      std::tuple{req("deviceId", &DeviceInfo::device_id), req("deviceName", &DeviceInfo::device_name),
                 req("platform", &DeviceInfo::platform), opt_omit("osVersion", &DeviceInfo::os_version),
                 req("agentVersion", &DeviceInfo::agent_version)};
};
template <>
struct RecordFields<DeviceDto> {
  static constexpr std::string_view name = "DeviceDto";
  static constexpr auto fields = std::tuple{req("id", &DeviceDto::id),
                                            req("userId", &DeviceDto::user_id),
                                            req("deviceId", &DeviceDto::device_id),
                                            opt_omit("name", &DeviceDto::name),
                                            opt_omit("platform", &DeviceDto::platform),
                                            opt_omit("agentVersion", &DeviceDto::agent_version)};
};
template <>
struct RecordFields<DeviceTokenResponse> {
  static constexpr std::string_view name = "DeviceTokenResponse";
  static constexpr auto fields =
      std::tuple{req("accessToken", &DeviceTokenResponse::access_token),
                 req("accessTokenExpiresAt", &DeviceTokenResponse::access_token_expires_at),
                 req("refreshToken", &DeviceTokenResponse::refresh_token),
                 req("refreshTokenExpiresAt", &DeviceTokenResponse::refresh_token_expires_at),
                 req("user", &DeviceTokenResponse::user),
                 req("device", &DeviceTokenResponse::device)};
};
template <>
struct RecordFields<DeviceAuthorizeResponse> {
  static constexpr std::string_view name = "DeviceAuthorizeResponse";
  static constexpr auto fields =
      std::tuple{req("deviceCode", &DeviceAuthorizeResponse::device_code),
                 req("userCode", &DeviceAuthorizeResponse::user_code),
                 req("verificationUri", &DeviceAuthorizeResponse::verification_uri),
                 req("verificationUriComplete", &DeviceAuthorizeResponse::verification_uri_complete),
                 req("expiresIn", &DeviceAuthorizeResponse::expires_in),
                 req("interval", &DeviceAuthorizeResponse::interval)};
};
template <>
struct RecordFields<DeviceTokenRequest> {
  static constexpr std::string_view name = "DeviceTokenRequest";
  static constexpr auto fields = std::tuple{req("deviceCode", &DeviceTokenRequest::device_code)};
};

}  // namespace vantore::api
