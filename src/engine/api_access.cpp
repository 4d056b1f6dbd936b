#include "engine/api_access.h"

#include "engine/events.h"
#include "engine/engine.h"
#include "engine/sign_in.h"

namespace vantore {

std::optional<ApiLease> api_client(Engine& engine, api::HttpTimeouts timeouts) {
  auto held = engine.lock_state();
  const EngineState& state = engine.state(held);
  if (!state.session || state.sync.auth_expired) return std::nullopt;
  const Session& session = *state.session;
  api::RefreshHook hook;
  if (session.is_device_session())
    hook = [&engine](const std::string& rejected) { return refresh_session(engine, rejected); };
  return ApiLease{
      api::ApiClient(session.api_base, std::make_shared<api::TokenCell>(session.token), std::move(hook), timeouts),
      session.user, state.session_serial};
}

namespace {

// Marks the session expired when `still_current` holds for it; the event goes out on the
// change only.
template <class Check>
void mark_expired_if(Engine& engine, Check still_current) {
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    if (state.sync.auth_expired || !still_current(state)) return;
    state.sync.auth_expired = true;
  }
  engine.emit(events::kAuthExpired, nullptr);
}

}  // namespace

void note_unauthorized(Engine& engine) {
  mark_expired_if(engine, [](const EngineState&) { return true; });
}

void note_unauthorized(Engine& engine, const ApiLease& lease) {
  mark_expired_if(engine, [&lease](const EngineState& state) {
    return state.session_serial == lease.session_serial && same_employee(state.session, lease.user);
  });
}

CommandError failed_call(Engine& engine, const api::ApiError& error) {
  if (error.is_unauthorized()) note_unauthorized(engine);
  return api::to_command_error(error);
}

bool same_employee(const std::optional<Session>& session, const AuthUser& user) {
  return session && session->user.id == user.id;
}

}  // namespace vantore
