#include "host/simulated_host.h"

#include <thread>

#include "capture/capture_pipeline.h"

namespace vantore {

SimulatedHost::SimulatedHost(std::int64_t start_ms) : wall_ms_(start_ms) {}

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
  return vantore::check_capture(screens_);
}

bool SimulatedHost::offers_screen_capture() {
  std::lock_guard lock(mutex_);
  return capture_offered_;
}

void SimulatedHost::set_screen_capture_offered(bool offered) {
  std::lock_guard lock(mutex_);
  capture_offered_ = offered;
}

void SimulatedHost::set_capture_check_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  capture_check_delay_ = delay;
}

std::expected<CaptureResult, CaptureFailure> SimulatedHost::capture_screens(bool blur) {
  return vantore::capture_screens(screens_, blur);
}

ForegroundSample SimulatedHost::read_foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<SiteSample> SimulatedHost::site_probe(const ForegroundSample& reading, const AgentPolicy& policy) {
  SiteProbeHooks hooks;
  hooks.reread_foreground = [this] { return read_foreground(); };
  hooks.read_address = [this](const std::string&, const std::optional<std::string>&) {
    std::lock_guard lock(mutex_);
    return address_;
  };
  return probe_site(policy, reading, hooks, address_cache_, std::chrono::milliseconds(monotonic_ms()));
}

std::expected<AccessibilitySwitch, std::string> SimulatedHost::read_accessibility_switch() {
  std::lock_guard lock(mutex_);
  if (accessibility_unavailable_) return std::unexpected(*accessibility_unavailable_);
  return accessibility_;
}

// As a desktop's launcher does, the switch is stored as it changes.
Status SimulatedHost::turn_on_accessibility() {
  std::lock_guard lock(mutex_);
  accessibility_.enabled = true;
  accessibility_.stored = true;
  return {};
}

Result<AccessibilityRestore> SimulatedHost::restore_accessibility(const AccessibilitySwitch& before) {
  std::lock_guard lock(mutex_);
  const AccessibilityRestore decision = restore_decision(accessibility_);
  if (decision == AccessibilityRestore::TurnedOff) {
    accessibility_.enabled = false;
    accessibility_.stored = before.stored;
  }
  return decision;
}

std::optional<std::string> SimulatedHost::site_reading_problem() {
  std::lock_guard lock(mutex_);
  return site_problem_;
}

void SimulatedHost::set_accessibility_switch(AccessibilitySwitch state) {
  std::lock_guard lock(mutex_);
  accessibility_ = state;
}

AccessibilitySwitch SimulatedHost::accessibility_switch() const {
  std::lock_guard lock(mutex_);
  return accessibility_;
}

void SimulatedHost::set_accessibility_unavailable(std::optional<std::string> why) {
  std::lock_guard lock(mutex_);
  accessibility_unavailable_ = std::move(why);
}

void SimulatedHost::set_site_reading_problem(std::optional<std::string> problem) {
  std::lock_guard lock(mutex_);
  site_problem_ = std::move(problem);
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

void SimulatedHost::set_address(std::optional<std::string> address) {
  std::lock_guard lock(mutex_);
  address_ = std::move(address);
}

void SimulatedHost::set_screens(std::vector<TestMonitor> monitors) { screens_.set_monitors(std::move(monitors)); }

void SimulatedHost::set_screens_blank() { screens_.set_blank(); }

void SimulatedHost::set_screen_failure(std::string error) { screens_.set_failure(std::move(error)); }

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
