#include "host/linux_host.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>

#include <chrono>

#include "capture/capture_pipeline.h"
#include "sites/browsers.h"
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

namespace {

constexpr std::string_view kOwnWindowTitle = "Vantore Desktop Tracker";
constexpr std::string_view kOwnApplication = "Vantore";
}  // namespace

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
  X11ForegroundReading reading = foreground_.read();
  // The agent's own window is reported under its product name, whatever the page shows.
  if (reading.pid && *reading.pid == getpid()) {
    reading.sample = ForegroundSample{std::string(kOwnWindowTitle), std::string(kOwnApplication)};
    reading.aliases.clear();
  }
  std::lock_guard lock(last_reading_mutex_);
  last_reading_ = reading;
  return reading;
}

ForegroundSample LinuxHost::read_foreground() { return read_raw_foreground().sample; }

namespace {

// The application name under which the site probe recognises a browser. Desktop entries name
// some browsers differently from the probe's list ("Firefox ESR", "Brave Web Browser"); the
// window's class or executable ("firefox-esr", "brave-browser") still says what it is.
ForegroundSample as_browser(const ForegroundSample& sample, const std::vector<std::string>& aliases) {
  if (!sample.application || is_browser(*sample.application)) return sample;
  for (const auto& alias : aliases) {
    if (is_browser(alias)) {
      ForegroundSample renamed = sample;
      renamed.application = alias;
      return renamed;
    }
  }
  return sample;
}

}  // namespace

AtspiAddressReader& LinuxHost::address_reader() {
  std::lock_guard lock(address_reader_mutex_);
  if (!address_reader_) address_reader_ = std::make_unique<AtspiAddressReader>();
  return *address_reader_;
}

std::optional<SiteSample> LinuxHost::site_probe(const ForegroundSample& reading, const AgentPolicy& policy) {
  if (policy.app_tracking != AppTracking::AppsAndSites || !reading.application) return std::nullopt;
  ForegroundSample probed = reading;
  {
    std::lock_guard lock(last_reading_mutex_);
    if (last_reading_.sample == reading) probed = as_browser(reading, last_reading_.aliases);
  }
  // The fresh reading of the probe; the address is read only from its window and process.
  X11ForegroundReading current;
  SiteProbeHooks hooks;
  hooks.reread_foreground = [&] {
    current = foreground_.read();
    return as_browser(current.sample, current.aliases);
  };
  hooks.read_address = [&](const std::string& application,
                           const std::optional<std::string>& title) -> std::optional<std::string> {
    if (!current.pid || current.window == 0) return std::nullopt;
    const auto current_application = as_browser(current.sample, current.aliases).application;
    if (!current_application ||
        normalized_application_name(*current_application) != normalized_application_name(application))
      return std::nullopt;
    auto address = address_reader().read(*current.pid, title);
    // A window that changed while the accessibility tree was searched may have given another
    // window's address.
    if (foreground_.active_window() != current.window) return std::nullopt;
    return address;
  };
  return probe_site(policy, probed, hooks, address_cache_, std::chrono::milliseconds(monotonic_ms()));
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
