#include "host/simulated_host.h"

#include <thread>

namespace vantore {

namespace {
// What a capture answers until a test scripts screens: the grab found nothing to capture.
CaptureError no_screens_scripted() {
  return CaptureError{"SCREEN_CAPTURE_BLOCKED",
                      "Vantore received a blank screen (no monitors were found). Unlock the screen and make sure "
                      "no screen-capture blocking or privacy software is active, then try again.",
                      "ms-settings:privacy"};
}
}  // namespace

SimulatedHost::SimulatedHost(std::int64_t start_ms)
    : wall_ms_(start_ms), capture_result_(std::unexpected(CaptureFailure(no_screens_scripted()))) {}

void SimulatedHost::emit(std::string_view event, std::string_view payload_json) {
  std::function<void(const Event&)> listener;
  Event recorded{std::string(event), std::string(payload_json)};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(recorded);
    listener = listener_;
  }
  if (listener) listener(recorded);
}

std::int64_t SimulatedHost::now_ms() {
  std::lock_guard lock(mutex_);
  return wall_ms_;
}

std::int64_t SimulatedHost::monotonic_ms() {
  std::lock_guard lock(mutex_);
  return mono_ms_;
}

std::expected<std::uint32_t, CaptureError> SimulatedHost::check_capture() {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = capture_check_delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  return capture_check_;
}

void SimulatedHost::set_capture_check_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  capture_check_delay_ = delay;
}

std::expected<CaptureResult, CaptureFailure> SimulatedHost::capture_screens(bool) {
  std::lock_guard lock(mutex_);
  return capture_result_;
}

ForegroundSample SimulatedHost::read_foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<SiteSample> SimulatedHost::site_probe(const ForegroundSample&, const AgentPolicy& policy) {
  std::lock_guard lock(mutex_);
  if (policy.app_tracking != AppTracking::AppsAndSites) return std::nullopt;
  return site_;
}

std::optional<std::uint64_t> SimulatedHost::free_disk_space(const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  return free_disk_;
}

std::optional<bool> SimulatedHost::autostart_enabled() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

Status SimulatedHost::set_autostart(bool enabled) {
  std::lock_guard lock(mutex_);
  if (autostart_failure_) return std::unexpected(CommandError{"AUTOSTART_FAILED", *autostart_failure_, std::nullopt});
  autostart_ = enabled;
  return {};
}

void SimulatedHost::advance_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ += ms;
  mono_ms_ += ms;
}

void SimulatedHost::wall_jump_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ += ms;
}

void SimulatedHost::on_event(std::function<void(const Event&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<SimulatedHost::Event> SimulatedHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void SimulatedHost::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void SimulatedHost::set_foreground(ForegroundSample sample) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(sample);
}

void SimulatedHost::set_site(std::optional<SiteSample> site) {
  std::lock_guard lock(mutex_);
  site_ = std::move(site);
}

void SimulatedHost::set_capture_check(std::expected<std::uint32_t, CaptureError> outcome) {
  std::lock_guard lock(mutex_);
  capture_check_ = std::move(outcome);
}

void SimulatedHost::set_capture_result(std::expected<CaptureResult, CaptureFailure> outcome) {
  std::lock_guard lock(mutex_);
  capture_result_ = std::move(outcome);
}

void SimulatedHost::set_free_disk_space(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  free_disk_ = bytes;
}

void SimulatedHost::set_autostart_state(std::optional<bool> enabled) {
  std::lock_guard lock(mutex_);
  autostart_ = enabled;
}

void SimulatedHost::set_autostart_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  autostart_failure_ = std::move(error);
}

}  // namespace vantore
