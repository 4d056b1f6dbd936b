#include "engine/device_link.h"

#include <algorithm>
#include <chrono>

#include "api/api_client.h"
#include "api/records.h"
#include "engine/events.h"
#include "engine/engine.h"
#include "engine/sign_in.h"
#include "engine/snapshot.h"
#include "support/log.h"
#include "support/notify.h"
#include "support/rfc3339.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kSlowDownSeconds = 5;
constexpr const char* kDeniedMessage = "The sign-in was declined in the browser.";
constexpr const char* kExpiredMessage = "The code expired. Start the sign-in again.";

const CommandError kBrowserSignInUnavailable{
    "BROWSER_SIGNIN_UNAVAILABLE",
    "This Vantore server does not support browser sign-in yet. Sign in with your password.", std::nullopt};

}  // namespace

Json to_json(const DeviceLink& link) {
  Json out;
  out["userCode"] = link.user_code;
  out["verificationUri"] = link.verification_uri;
  out["verificationUriComplete"] = link.verification_uri_complete;
  out["expiresAt"] = link.expires_at;
  out["status"] = to_string(link.status);
  out["message"] = or_null(link.message);
  return out;
}

PollOutcome classify_poll_error(const api::ApiError& error) {
  using Kind = PollOutcome::Kind;
  if (error.is_offline()) return {Kind::Pending, {}};
  if (const auto* refusal = error.api()) {
    const auto status = refusal->status;
    if (status == 428 || status >= 500) return {Kind::Pending, {}};
    if (status == 429) return {Kind::SlowDown, {}};
    if (status == 403) return {Kind::Denied, {}};
    if (status == 400 || status == 404 || status == 410) return {Kind::Expired, {}};
    return {Kind::Failed, refusal->message};
  }
  return {Kind::Failed, api::to_string(error)};
}

Result<Json> start_device_link(Engine& engine, const std::string& api_base) {
  auto base = api::normalize_api_base(api_base);
  if (!base) return std::unexpected(base.error());

  const api::ApiClient anonymous(*base, std::make_shared<api::TokenCell>());
  auto answer = anonymous.post_json<api::DeviceAuthorizeResponse>("/agent/devices/authorize",
                                                                  api::write_record(device_info(engine.device_id())));
  if (!answer) {
    if (answer.error().status() == 404) return std::unexpected(kBrowserSignInUnavailable);
    return std::unexpected(api::to_command_error(answer.error()));
  }

  DeviceLink link;
  link.api_base = *base;
  link.device_code = answer->device_code;
  link.user_code = answer->user_code;
  link.verification_uri = answer->verification_uri;
  link.verification_uri_complete = answer->verification_uri_complete;
  const auto expires_in_ms =
      static_cast<std::int64_t>(std::min<std::uint64_t>(answer->expires_in, 365ull * 86400)) * 1000;
  link.expires_at_ms = engine.now_ms() + expires_in_ms;
  link.expires_at = format_rfc3339_ms(link.expires_at_ms);
  link.interval_seconds =
      std::max<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(answer->interval, 3600)), 1);
  link.status = DeviceLinkStatus::Pending;

  const std::string device_code = link.device_code;
  {
    auto held = engine.lock_state();
    engine.state(held).device_link = std::move(link);
  }
  engine.run_task("vantore-device-link",
                  [&engine, device_code](std::stop_token stop) { run_device_link_poller(engine, device_code, stop); });
  return engine.snapshot();
}

Result<Json> cancel_device_link(Engine& engine) {
  auto held = engine.lock_state();
  engine.state(held).device_link.reset();
  return engine.snapshot_locked(held);
}

PollStep poll_device_link(Engine& engine, const std::string& device_code) {
  using Kind = PollOutcome::Kind;
  std::string api_base;
  std::int64_t expires_at_ms = 0;
  {
    auto held = engine.lock_state();
    const auto& link = engine.state(held).device_link;
    if (!link || link->device_code != device_code || link->status != DeviceLinkStatus::Pending) return PollStep::Stop;
    api_base = link->api_base;
    expires_at_ms = link->expires_at_ms;
  }

  const api::ApiClient anonymous(api_base, std::make_shared<api::TokenCell>());
  auto answer = anonymous.post_json<api::DeviceTokenResponse>("/agent/devices/token",
                                                              api::write_record(api::DeviceTokenRequest{device_code}));

  PollOutcome outcome = answer ? PollOutcome{Kind::SignedIn, {}} : classify_poll_error(answer.error());
  if (outcome.kind == Kind::Pending && expires_at_ms < engine.now_ms()) outcome.kind = Kind::Expired;

  switch (outcome.kind) {
    case Kind::Pending: return PollStep::Continue;
    case Kind::SlowDown: {
      auto held = engine.lock_state();
      auto& link = engine.state(held).device_link;
      if (link && link->device_code == device_code) link->interval_seconds += kSlowDownSeconds;
      return PollStep::Continue;
    }
    case Kind::SignedIn: {
      if (auto established = establish_device_session(engine, api_base, *answer); !established)
        log::get(log::kEngine).error("browser sign-in could not be completed: {}", established.error().message);
      Json payload;
      payload["status"] = "SIGNED_IN";
      engine.emit(events::kDeviceLink, payload);
      return PollStep::Stop;
    }
    case Kind::Denied:
    case Kind::Expired:
    case Kind::Failed: break;
  }

  Json payload;
  {
    auto held = engine.lock_state();
    auto& link = engine.state(held).device_link;
    if (!link || link->device_code != device_code) return PollStep::Stop;
    if (outcome.kind == Kind::Denied) {
      link->status = DeviceLinkStatus::Denied;
      link->message = kDeniedMessage;
    } else if (outcome.kind == Kind::Expired) {
      link->status = DeviceLinkStatus::Expired;
      link->message = kExpiredMessage;
    } else {
      link->status = DeviceLinkStatus::Failed;
      link->message = outcome.message;
    }
    payload = to_json(*link);
  }
  engine.emit(events::kDeviceLink, payload);
  return PollStep::Stop;
}

PollStep poll_current_device_link(Engine& engine) {
  std::string device_code;
  {
    auto held = engine.lock_state();
    const auto& link = engine.state(held).device_link;
    if (!link) return PollStep::Stop;
    device_code = link->device_code;
  }
  return poll_device_link(engine, device_code);
}

void run_device_link_poller(Engine& engine, const std::string& device_code, std::stop_token stop) {
  Notify never_raised;
  while (!stop.stop_requested()) {
    std::int64_t interval_seconds = 0;
    {
      auto held = engine.lock_state();
      const auto& link = engine.state(held).device_link;
      if (!link || link->device_code != device_code) return;
      interval_seconds = link->interval_seconds;
    }
    if (never_raised.wait_for(std::chrono::seconds(interval_seconds), stop) == Notify::Wake::Stopped) return;
    try {
      if (poll_device_link(engine, device_code) == PollStep::Stop) return;
    } catch (const std::exception& error) {
      log::get(log::kEngine).error("device-link poll failed: {}", error.what());
    }
  }
}

}  // namespace vantore
