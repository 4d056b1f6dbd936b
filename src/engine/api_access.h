#pragma once
// How engine operations reach the organisation's server on behalf of the signed-in employee:
// a fresh client per operation, built from the session, and the one place that marks the
// session as rejected.

#include <cstdint>
#include <optional>

#include "api/api_client.h"
#include "engine/session.h"

namespace vantore {

class Engine;

// A client for one operation and a copy of the employee it speaks for, so that the caller can
// check after the call (under the state lock) that the same employee is still signed in.
struct ApiLease {
  api::ApiClient client;
  AuthUser user;
  std::uint64_t session_serial = 0;  // the session's `session_serial` when the client was made
};

// Under the state lock: none without a session or while the session is marked expired;
// otherwise a client with the session's server URL and access token. A device session's
// client renews an expired access token through `refresh_session`.
std::optional<ApiLease> api_client(Engine& engine, api::HttpTimeouts timeouts = {});

// The session was rejected: sets `authExpired` and emits `vantore://auth-expired` (payload
// null) on the change from false to true only. Every caller that gets `Unauthorized` from an
// authenticated call runs it before returning the error.
void note_unauthorized(Engine& engine);

// `note_unauthorized` for a call made with `lease`: only while the session that the lease was
// built from is still the current one. An answer to a call begun before a sign-out and a new
// sign-in says nothing about the new session.
void note_unauthorized(Engine& engine, const ApiLease& lease);

// The common ending of an authenticated call that failed: `Unauthorized` is noted first, then
// the error is mapped for the page.
CommandError failed_call(Engine& engine, const api::ApiError& error);

// The same employee (by user id) is still signed in. Call under the state lock.
bool same_employee(const std::optional<Session>& session, const AuthUser& user);

}  // namespace vantore
