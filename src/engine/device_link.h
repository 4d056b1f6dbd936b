#pragma once
// Sign-in through the browser: the agent asks the server for a device code, shows the user
// code, and polls until the employee confirmed or declined it in the browser.

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_error.h"
#include "engine/engine_state.h"
#include "support/command_error.h"

namespace vantore {

class Engine;

// Commands: both answer the snapshot.
Result<nlohmann::ordered_json> start_device_link(Engine& engine, const std::string& api_base);
Result<nlohmann::ordered_json> cancel_device_link(Engine& engine);

// How one poll answer reads.
struct PollOutcome {
  enum class Kind { SignedIn, Pending, SlowDown, Denied, Expired, Failed };
  Kind kind = Kind::Pending;
  std::string message;  // Failed only
};
PollOutcome classify_poll_error(const api::ApiError& error);

// One poll of the link whose device code is `device_code`: Stop when the link is gone,
// replaced, no longer pending or has just ended; Continue while it waits.
enum class PollStep { Continue, Stop };
PollStep poll_device_link(Engine& engine, const std::string& device_code);
// One poll of whatever link is in progress; Stop when there is none.
PollStep poll_current_device_link(Engine& engine);

// The poller task: waits the link's current interval, polls, and repeats until Stop or a
// stop request.
void run_device_link_poller(Engine& engine, const std::string& device_code, std::stop_token stop);

// The snapshot's `deviceLink` block, also the payload of a failed link's event.
nlohmann::ordered_json to_json(const DeviceLink& link);

}  // namespace vantore
