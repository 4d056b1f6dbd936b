#pragma once
// Password sign-in with device registration, installing a session, renewing its access
// token, revalidating it at start, restoring it from the database, and signing out.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_error.h"
#include "api/devices.h"
#include "engine/session.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

namespace db {
class LocalQueue;
}

inline constexpr const char* kSessionKey = "session";

// Commands: both answer the snapshot.
Result<nlohmann::ordered_json> login(Engine& engine, const std::string& api_base, const std::string& email,
                                     const std::string& password);
Result<nlohmann::ordered_json> logout(Engine& engine);

// Keeps the refresh token of a device-token answer and installs the device session.
Result<nlohmann::ordered_json> establish_device_session(Engine& engine, const std::string& api_base,
                                                        const api::DeviceTokenResponse& answer);

// Installs a session: writes the `session` row, loads the employee's cached policy, clears
// the previous employee's status, enables start at sign-in the first time, fetches the policy
// and wakes the upload and heartbeat tasks. Answers the snapshot.
Result<nlohmann::ordered_json> apply_session(Engine& engine, Session session);

// The renewal behind a device session's client: the new access token, or the error of the
// renewal. Renewals are serialised by the engine's refresh lock, and a caller whose rejected
// token was already replaced gets the current one without a request.
std::expected<std::string, api::ApiError> refresh_session(Engine& engine, const std::string& rejected_token);

// Once after start: refreshes the employee record and the policy.
void revalidate_session(Engine& engine);

// The `session` row as restored at start; none when absent or unreadable.
std::optional<Session> restore_session(db::LocalQueue& queue);

// The device name sent to the server: the first of COMPUTERNAME and HOSTNAME that is set (a
// set but blank COMPUTERNAME still wins), trimmed and cut to 200 characters; the build's
// platform followed by " computer" when that leaves nothing.
std::string device_name_from(const std::optional<std::string>& computername,
                             const std::optional<std::string>& hostname);
// This installation as the device registration and the browser device link describe it.
api::DeviceInfo device_info(const std::string& device_id);

}  // namespace vantore
