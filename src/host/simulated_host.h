#pragma once
// A PlatformHost whose clocks move only when told and whose screens, window in front,
// browser address, disk and start-at-sign-in flag are scripted. Records every event.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/test_pattern_grabber.h"
#include "host/platform_host.h"
#include "sites/site_probe.h"

namespace vantore {

class SimulatedHost : public PlatformHost {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  explicit SimulatedHost(std::int64_t start_ms);

  void emit(std::string_view event, std::string_view payload_json) override;
  std::int64_t now_ms() override;
  std::int64_t monotonic_ms() override;
  std::expected<std::uint32_t, CaptureError> check_capture() override;
  std::expected<CaptureResult, CaptureFailure> capture_screens(bool blur) override;
  bool offers_screen_capture() override;
  ForegroundSample read_foreground() override;
  std::optional<SiteSample> site_probe(const ForegroundSample& reading, const AgentPolicy& policy) override;
  std::expected<AccessibilitySwitch, std::string> read_accessibility_switch() override;
  Status turn_on_accessibility() override;
  Result<AccessibilityRestore> restore_accessibility(const AccessibilitySwitch& before) override;
  std::optional<std::string> site_reading_problem() override;
  std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder) override;
  std::optional<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;

  // Clocks: both move together, as time passing or a computer asleep; a wall jump moves
  // only the wall clock, as the user setting the time.
  void advance_ms(std::int64_t ms);
  void wall_jump_ms(std::int64_t ms);

  // Called for every event as it is emitted (after it is recorded).
  void on_event(std::function<void(const Event&)> listener);
  std::vector<Event> events() const;
  void clear_events();

  // Scripted platform pieces.
  void set_foreground(ForegroundSample sample);
  // The text of the address field of a browser in front (read through the real site rules).
  void set_address(std::optional<std::string> address);
  // Screens go through the real image pipeline: patterned monitors of these sizes, all of them
  // black (a locked screen), or a grab that fails with `error`.
  // The accessibility switch: on from the start (as on Windows, where nothing needs turning
  // on); `unavailable` is the sentence of a desktop whose browser addresses cannot be read.
  void set_accessibility_switch(AccessibilitySwitch state);
  AccessibilitySwitch accessibility_switch() const;
  void set_accessibility_unavailable(std::optional<std::string> why);
  void set_site_reading_problem(std::optional<std::string> problem);
  void set_screens(std::vector<TestMonitor> monitors);
  void set_screens_blank();
  void set_screen_failure(std::string error);
  // A desktop that offers no screen capture to other programs (its grabs fail as set above).
  void set_screen_capture_offered(bool offered);
  // How long a capture check takes (real time), to let tests overlap two starts.
  void set_capture_check_delay(std::chrono::milliseconds delay);
  void set_free_disk_space(std::optional<std::uint64_t> bytes);
  void set_autostart_state(std::optional<bool> enabled);
  void set_autostart_failure(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_ms_;
  std::int64_t mono_ms_ = 0;
  std::vector<Event> events_;
  std::function<void(const Event&)> listener_;
  ForegroundSample foreground_;
  std::optional<std::string> address_;
  AddressCache address_cache_;
  AccessibilitySwitch accessibility_{true, false, std::nullopt};
  std::optional<std::string> accessibility_unavailable_;
  std::optional<std::string> site_problem_;
  TestPatternGrabber screens_{{TestMonitor{320, 180}}};
  std::chrono::milliseconds capture_check_delay_{0};
  bool capture_offered_ = true;
  std::optional<std::uint64_t> free_disk_ = 100ull * 1024 * 1024 * 1024;
  std::optional<bool> autostart_ = false;
  std::optional<std::string> autostart_failure_;
};

}  // namespace vantore
