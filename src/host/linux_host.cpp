#include "host/linux_host.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>

#include <chrono>

#include "capture/capture_pipeline.h"
#include "sites/browsers.h"
#include "support/log.h"
#include "support/wall_clock.h"

namespace vantore {

LinuxHost::LinuxHost() : LinuxHost(Options{}) {}

LinuxHost::LinuxHost(Options options)
    : origin_ms_(boottime_ms()),
      grabber_(options.display),
      foreground_(options.display),
      autostart_(options.program.empty() ? stable_program_path(current_executable()) : options.program,
                 options.config_home) {}

// CLOCK_BOOTTIME keeps counting while the computer sleeps, so a long suspend shows as a gap.
std::int64_t LinuxHost::boottime_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void LinuxHost::set_emitter(Emitter emitter) { events_.set(std::move(emitter)); }

void LinuxHost::emit(std::string_view event, std::string_view payload_json) { events_.emit(event, payload_json); }

std::int64_t LinuxHost::now_ms() { return wall_clock_ms(); }

std::int64_t LinuxHost::monotonic_ms() { return boottime_ms() - origin_ms_; }

std::expected<std::uint32_t, CaptureError> LinuxHost::check_capture_with(CaptureService& service) {
  auto outcome = service.check_capture();
  if (!outcome) outcome.error().settings_url.reset();
  return outcome;
}

std::expected<CaptureResult, CaptureFailure> LinuxHost::capture_screens_with(CaptureService& service, bool blur) {
  auto outcome = service.capture_screens(blur);
  if (!outcome)
    if (auto* blocked = std::get_if<CaptureError>(&outcome.error())) blocked->settings_url.reset();
  return outcome;
}

std::expected<std::uint32_t, CaptureError> LinuxHost::check_capture() { return check_capture_with(capture_); }

std::expected<CaptureResult, CaptureFailure> LinuxHost::capture_screens(bool blur) {
  return capture_screens_with(capture_, blur);
}

X11ForegroundReading LinuxHost::read_raw_foreground() {
  // The agent's own window comes under its product name from the reader, whatever the page shows.
  X11ForegroundReading reading = foreground_.read();
  last_reading_.keep(reading);
  return reading;
}

ForegroundSample LinuxHost::read_foreground() { return read_raw_foreground().sample; }

AtspiAddressReader& LinuxHost::address_reader() {
  std::lock_guard lock(address_reader_mutex_);
  if (!address_reader_) address_reader_ = std::make_unique<AtspiAddressReader>();
  return *address_reader_;
}

std::optional<SiteSample> LinuxHost::probe_browser_site(const ForegroundSample& reading, const AgentPolicy& policy,
                                                        const std::vector<std::string>& aliases,
                                                        const std::function<ForegroundSample()>& reread,
                                                        const WindowAddressReader& read_address) {
  if (policy.app_tracking != AppTracking::AppsAndSites || !reading.application) return std::nullopt;
  const ForegroundSample probed = as_browser(reading, aliases);
  std::optional<ForegroundSample> again;  // the fresh reading of the probe
  SiteProbeHooks hooks;
  hooks.reread_foreground = [&] {
    again = reread();
    return *again;
  };
  hooks.read_address = [&](const std::string& application,
                           const std::optional<std::string>& title) -> std::optional<std::string> {
    if (!again || !again->application ||
        normalized_application_name(*again->application) != normalized_application_name(application))
      return std::nullopt;
    const AddressReading address = read_address(title);
    note_address_field(*reading.application, application, address.field);
    return address.text;
  };
  return probe_site(policy, probed, hooks, address_cache_, std::chrono::milliseconds(monotonic_ms()));
}

std::optional<SiteSample> LinuxHost::site_probe(const ForegroundSample& reading, const AgentPolicy& policy) {
  // The address is read only from the window and process of the probe's fresh reading.
  return probe_site_with(reading, policy, last_reading_, foreground_,
                         [&](const X11ForegroundReading& current, const std::optional<std::string>& title) {
                           if (!current.pid || current.window == 0) return AddressReading{};
                           AddressReading address = address_reader().read_field(*current.pid, title);
                           // A window that changed while the accessibility tree was searched may
                           // have given another window's address.
                           if (foreground_.active_window() != current.window) return AddressReading{};
                           return address;
                         });
}

namespace {

constexpr std::string_view kAccessibilityErrorCode = "ACCESSIBILITY_SWITCH";
// Looks in a row at a browser window without an address field before the employee is told:
// a browser takes a few seconds to publish its windows after the switch went on.
constexpr int kUnreadableLooksBeforeProblem = 3;

constexpr std::string_view kNoAccessibilityBus =
    "Vantore reads the address of the browser in front through the desktop's accessibility interface (AT-SPI), "
    "which does not answer in this session. Only sites named in window titles are recorded.";

bool is_chromium_based(std::string_view normalized) {
  for (std::string_view name : {"chrome", "google chrome", "google-chrome", "chromium", "chromium-browser", "msedge",
                                "microsoft edge", "brave", "brave browser", "opera", "vivaldi", "arc"})
    if (normalized == name) return true;
  return false;
}

bool is_firefox(std::string_view normalized) {
  return normalized == "firefox" || normalized == "mozilla firefox" || normalized == "firefox-esr";
}

// What the employee can do about a browser that shows no address field: `application` as the
// employee knows it, `browser` the name by which it was recognised as a browser.
std::string unreadable_address_text(const std::string& application, const std::string& browser) {
  const std::string normalized = normalized_application_name(browser);
  if (is_chromium_based(normalized))
    return application +
           " does not show its address bar to Vantore. Restart it with the option --force-renderer-accessibility "
           "to have its websites recorded (with ACCESSIBILITY_ENABLED=1 in its environment as well, for example in "
           "its menu entry, this also works when it was started before the timer); until then only sites named in "
           "window titles are recorded.";
  // Firefox follows the switch at once, also when it started before, unless its own setting
  // keeps accessibility services out.
  if (is_firefox(normalized))
    return application + " does not show its address bar to Vantore. Restart " + application +
           "; if that does not help, its accessibility services are turned off (the setting "
           "accessibility.force_disabled in about:config must be 0). Until then only sites named in window titles "
           "are recorded.";
  return application + " does not show its address bar to Vantore, so only sites named in window titles are recorded.";
}

CommandError accessibility_error(std::string message) {
  return CommandError{std::string(kAccessibilityErrorCode), std::move(message), std::nullopt};
}

}  // namespace

void LinuxHost::note_address_field(const std::string& application, const std::string& browser, AddressField field) {
  std::lock_guard lock(address_problem_mutex_);
  switch (field) {
    case AddressField::Read:
    case AddressField::Blank: unreadable_looks_ = 0; break;
    case AddressField::Missing:
    case AddressField::Unpublished:
      if (application != unreadable_application_) unreadable_looks_ = 0;
      unreadable_application_ = application;
      unreadable_browser_ = browser;
      ++unreadable_looks_;
      break;
    case AddressField::Unknown: break;
  }
}

std::optional<std::string> LinuxHost::site_reading_problem() {
  std::lock_guard lock(address_problem_mutex_);
  if (unreadable_looks_ < kUnreadableLooksBeforeProblem) return std::nullopt;
  return unreadable_address_text(unreadable_application_, unreadable_browser_);
}

std::expected<AccessibilitySwitch, std::string> LinuxHost::read_accessibility_switch() {
  auto now = accessibility_.read();
  if (!now) {
    log::get(log::kHost).warn("accessibility switch: {}", now.error());
    return std::unexpected(std::string(kNoAccessibilityBus));
  }
  return now;
}

Status LinuxHost::turn_on_accessibility() {
  if (auto on = accessibility_.set_enabled(true); !on) return std::unexpected(accessibility_error(on.error()));
  // Browsers that showed nothing may show their field now.
  std::lock_guard lock(address_problem_mutex_);
  unreadable_looks_ = 0;
  return {};
}

Result<AccessibilityRestore> LinuxHost::restore_accessibility(const AccessibilitySwitch& before) {
  auto now = accessibility_.read();
  if (!now) {
    // No launcher answers (the session is ending, or it is another session): what outlives
    // the session is the stored setting, so that is put back if it still says on.
    if (accessibility_.stored() != true || before.stored == true) return AccessibilityRestore::AlreadyOff;
    if (auto put = accessibility_.restore_stored(before.stored); !put)
      return std::unexpected(accessibility_error(put.error()));
    return AccessibilityRestore::TurnedOff;
  }
  const AccessibilityRestore decision = restore_decision(*now);
  if (decision != AccessibilityRestore::TurnedOff) return decision;
  if (auto off = accessibility_.set_enabled(false); !off) return std::unexpected(accessibility_error(off.error()));
  // The launcher stored "off"; a setting that was never set goes back to never set.
  if (auto put = accessibility_.restore_stored(before.stored); !put)
    return std::unexpected(accessibility_error(put.error()));
  return decision;
}

// The bytes an unprivileged user may still write (f_bavail), not the free blocks reserved for root.
std::optional<std::uint64_t> LinuxHost::free_disk_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<bool> LinuxHost::autostart_enabled() { return autostart_.enabled(); }

Status LinuxHost::set_autostart(bool enabled) {
  if (auto done = autostart_.set_enabled(enabled); !done)
    return std::unexpected(CommandError{"AUTOSTART_FAILED", done.error(), std::nullopt});
  return {};
}

}  // namespace vantore
