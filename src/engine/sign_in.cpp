#include "engine/sign_in.h"

#include <cstdlib>
#include <mutex>

#include "api/records.h"
#include "db/local_queue.h"
#include "engine/api_access.h"
#include "engine/autostart.h"
#include "engine/engine.h"
#include "engine/policy.h"
#include "engine/segments.h"
#include "engine/timer.h"
#include "support/app_identity.h"
#include "support/ascii_text.h"
#include "support/log.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxDeviceNameChars = 200;

// Releases slots held back for an idle decision that sign-out drops.
constexpr const char* kReleaseHeldSlots =
    "UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0 AND (held = 1 OR hold_until IS NOT NULL)";

spdlog::logger& logger() { return log::get(log::kEngine); }

// The first `count` characters (UTF-8 code points) of `text`.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// Deletes the stored refresh token between renewals: one running now finishes (and stores
// what it got) first, so that nothing stores a token after the sign-out deleted it.
void delete_refresh_token(Engine& engine, const std::string& user_id) {
  std::lock_guard renewal(engine.refresh_lock());
  engine.credentials().delete_refresh_token(user_id);
}

// Drops a pending idle decision and releases the slots held back for it, when there is one.
Status drop_idle_question(Engine& engine, EngineState& state) {
  if (state.idle.idle || state.idle.hold) {
    auto released = engine.queue().with_connection([](db::Connection& db) { return db.execute(kReleaseHeldSlots); });
    if (!released) return std::unexpected(db::to_command_error(released.error()));
  }
  state.idle = {};
  return {};
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string device_name_from(const std::optional<std::string>& computername,
                             const std::optional<std::string>& hostname) {
  const std::optional<std::string>& chosen = computername ? computername : hostname;
  std::string name = chosen ? trim_blanks(*chosen) : std::string();
  if (name.empty()) return std::string(kPlatform) + " computer";
  return first_chars(name, kMaxDeviceNameChars);
}

api::DeviceInfo device_info(const std::string& device_id) {
  api::DeviceInfo info;
  info.device_id = device_id;
  info.device_name = device_name_from(environment("COMPUTERNAME"), environment("HOSTNAME"));
  info.platform = kPlatform;
  info.agent_version = kAgentVersion;
  return info;
}

std::optional<Session> restore_session(db::LocalQueue& queue) {
  auto row = queue.kv_get(kSessionKey);
  if (!row || !*row) return std::nullopt;
  return read_session_row(**row);
}

Result<Json> login(Engine& engine, const std::string& api_base, const std::string& email, const std::string& password) {
  auto base = api::normalize_api_base(api_base);
  if (!base) return std::unexpected(base.error());

  const api::ApiClient anonymous(*base, std::make_shared<api::TokenCell>());
  const api::LoginRequest credentials{trim_blanks(email), password};
  auto signed_in = anonymous.post_json<api::AuthResponse>("/auth/login", api::write_record(credentials));
  if (!signed_in) return std::unexpected(api::to_command_error(signed_in.error()));

  const api::ApiClient with_login(*base, std::make_shared<api::TokenCell>(signed_in->token));
  auto registered = with_login.post_json<api::DeviceTokenResponse>("/agent/devices/register",
                                                                   api::write_record(device_info(engine.device_id())));
  if (registered) return establish_device_session(engine, *base, *registered);
  if (registered.error().status() == 404) {
    logger().info("server has no device sessions; keeping the password session");
    return apply_session(engine,
                         Session{*base, signed_in->token, signed_in->expires_at, signed_in->user, std::nullopt});
  }
  return std::unexpected(api::to_command_error(registered.error()));
}

Result<Json> establish_device_session(Engine& engine, const std::string& api_base,
                                      const api::DeviceTokenResponse& answer) {
  // Stored between renewals, so that a renewal of the previous session still running cannot
  // overwrite it with that session's rotated token.
  const auto storage = [&] {
    std::lock_guard renewal(engine.refresh_lock());
    return engine.credentials().store_refresh_token(answer.user.id, answer.refresh_token);
  }();
  logger().info("signed in with a device session ({})", credentials::to_string(storage));
  return apply_session(
      engine, Session{api_base, answer.access_token, answer.access_token_expires_at, answer.user, answer.device.id});
}

Result<Json> apply_session(Engine& engine, Session session) {
  // Another employee's sign-in ends what the previous one had running, under the previous
  // one: their segment is closed as a stop would, their break and idle question dropped.
  bool other_employee = false;
  {
    auto held = engine.lock_state();
    const EngineState& state = engine.state(held);
    other_employee = state.session && state.session->user.id != session.user.id &&
                     (state.segment || state.on_break || state.idle.idle || state.idle.hold);
  }
  if (other_employee) {
    if (auto stopped = stop_timer(engine); !stopped) return std::unexpected(stopped.error());
    auto held = engine.lock_state();
    if (auto dropped = drop_idle_question(engine, engine.state(held)); !dropped)
      return std::unexpected(dropped.error());
  }

  if (auto written = engine.queue().kv_set(kSessionKey, session_row(session)); !written)
    return std::unexpected(db::to_command_error(written.error()));
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    state.policy = load_cached_policy(engine.queue(), session.user.id);
    state.session = std::move(session);
    ++state.session_serial;
    state.sync.auth_expired = false;
    state.sync.online = true;
    state.sync.last_error.reset();
    state.suspension_reason.reset();
    state.device_link.reset();
    refresh_counts_or_log(engine, state);
  }
  enable_autostart_once(engine);
  if (auto fetched = fetch_policy(engine); !fetched)
    logger().info("could not load the tracking policy at sign-in: {}", fetched.error().message);
  engine.request_upload();
  engine.heartbeat_wakeup().raise();
  return engine.snapshot();
}

std::expected<std::string, api::ApiError> refresh_session(Engine& engine, const std::string& rejected_token) {
  std::lock_guard renewal(engine.refresh_lock());
  std::string api_base;
  std::string user_id;
  std::uint64_t serial = 0;
  {
    auto held = engine.lock_state();
    const auto& state = engine.state(held);
    const auto& session = state.session;
    if (!session) return std::unexpected(api::ApiError::unauthorized());
    // Another operation renewed while this one waited for the lock.
    if (session->token != rejected_token) return session->token;
    api_base = session->api_base;
    user_id = session->user.id;
    serial = state.session_serial;
  }

  auto refresh_token = engine.credentials().load_refresh_token(user_id);
  if (!refresh_token) return std::unexpected(api::ApiError::unauthorized());

  const api::ApiClient anonymous(api_base, std::make_shared<api::TokenCell>());
  auto renewed = anonymous.post_json<api::SessionTokensResponse>(
      "/auth/session/refresh", api::write_record(api::SessionRefreshRequest{*refresh_token}));
  if (!renewed) {
    const api::ApiError& error = renewed.error();
    if (error.status() == 401) {
      logger().warn("tracker session ended ({}); sign in again to resume uploads", error.api()->code);
      return std::unexpected(api::ApiError::unauthorized());
    }
    return std::unexpected(error);
  }
  // The answer belongs to the session the renewal started from: after a sign-out (which
  // deleted the stored refresh token) or another sign-in nothing of it is kept. Sign-out
  // deletes the stored token under this same refresh lock, so it cannot slip in between the
  // check and the store.
  auto still_current = [&](const EngineState& state) {
    return state.session && state.session_serial == serial && state.session->user.id == user_id;
  };
  {
    auto held = engine.lock_state();
    if (!still_current(engine.state(held))) return renewed->access_token;
  }
  if (renewed->refresh_token) engine.credentials().store_refresh_token(user_id, *renewed->refresh_token);

  auto held = engine.lock_state();
  auto& state = engine.state(held);
  if (still_current(state)) {
    state.session->token = renewed->access_token;
    state.session->expires_at = renewed->access_token_expires_at;
    log::warn_if_failed(log::kEngine, "save the session after a token renewal",
                        engine.queue().kv_set(kSessionKey, session_row(*state.session)));
  }
  return renewed->access_token;
}

void revalidate_session(Engine& engine) {
  auto lease = api_client(engine);
  if (!lease) return;
  auto me = lease->client.get_json<api::MeResponse>("/auth/me");
  if (!me) {
    if (me.error().is_unauthorized()) {
      note_unauthorized(engine);
      return;
    }
    logger().info("could not revalidate session yet: {}", api::to_string(me.error()));
  } else {
    // Only the session that asked: a sign-out and another sign-in during the call must not
    // give the new session the previous employee's record.
    auto held = engine.lock_state();
    auto& state = engine.state(held);
    if (state.session && state.session_serial == lease->session_serial) {
      state.session->user = me->user;
      log::warn_if_failed(log::kEngine, "save the session with the refreshed user",
                          engine.queue().kv_set(kSessionKey, session_row(*state.session)));
    }
  }
  if (auto fetched = fetch_policy(engine); !fetched)
    logger().info("could not refresh the tracking policy yet: {}", fetched.error().message);
}

Result<Json> logout(Engine& engine) {
  if (auto stopped = stop_timer(engine); !stopped) return std::unexpected(stopped.error());

  if (auto lease = api_client(engine)) {
    bool device_session = false;
    {
      auto held = engine.lock_state();
      const auto& session = engine.state(held).session;
      device_session = session && session->is_device_session();
    }
    if (device_session) {
      auto revoked = lease->client.post_empty<api::IgnoredBody>("/auth/session/logout");
      if (!revoked)
        logger().info("could not revoke the tracker session on the server: {}", api::to_string(revoked.error()));
    }
    delete_refresh_token(engine, lease->user.id);
  } else {
    std::optional<std::string> user_id;
    {
      auto held = engine.lock_state();
      const auto& session = engine.state(held).session;
      if (session) user_id = session->user.id;
    }
    if (user_id) delete_refresh_token(engine, *user_id);
  }

  if (auto deleted = engine.queue().kv_delete(kSessionKey); !deleted)
    return std::unexpected(db::to_command_error(deleted.error()));

  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (auto dropped = drop_idle_question(engine, state); !dropped) return std::unexpected(dropped.error());
  state.session.reset();
  ++state.session_serial;
  state.sync.last_sync_at_ms.reset();
  state.sync.last_error.reset();
  state.sync.last_failure.reset();
  state.sync.counts = {};
  state.sync.today_closed_seconds = 0;
  state.sync.clock_drift_seconds = 0;
  state.sync.clock_drift_flagged = false;
  state.policy = PolicyState{};
  state.suspension_reason.reset();
  state.device_link.reset();
  state.tracking_elsewhere.reset();
  state.limits = {};
  state.on_break.reset();
  state.notice.reset();
  state.last_screenshot.reset();
  return engine.snapshot_locked(held);
}

}  // namespace vantore
