#include "host/linux_host.h"

#include <sys/statvfs.h>
#include <time.h>

#include <chrono>

#include "capture/capture_pipeline.h"

namespace vantore {

LinuxHost::LinuxHost() : LinuxHost(Options{}) {}

LinuxHost::LinuxHost(Options options)
    : origin_ms_(boottime_ms()),
      grabber_(options.display),
      foreground_(options.display),
      autostart_(options.program.empty() ? current_executable() : options.program, options.config_home) {}

// CLOCK_BOOTTIME keeps counting while the computer sleeps, so a long suspend shows as a gap.
std::int64_t LinuxHost::boottime_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void LinuxHost::set_emitter(Emitter emitter) {
  std::lock_guard lock(emitter_mutex_);
  emitter_ = std::move(emitter);
}

void LinuxHost::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(emitter_mutex_);
  if (emitter_) emitter_(event, payload_json);
}

std::int64_t LinuxHost::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t LinuxHost::monotonic_ms() { return boottime_ms() - origin_ms_; }

std::expected<std::uint32_t, CaptureError> LinuxHost::check_capture() { return vantore::check_capture(grabber_); }

std::expected<CaptureResult, CaptureFailure> LinuxHost::capture_screens(bool blur) {
  return vantore::capture_screens(grabber_, blur);
}

ForegroundSample LinuxHost::read_foreground() { return foreground_.read().sample; }

AtspiAddressReader& LinuxHost::address_reader() {
  std::lock_guard lock(address_reader_mutex_);
  if (!address_reader_) address_reader_ = std::make_unique<AtspiAddressReader>();
  return *address_reader_;
}

std::optional<SiteSample> LinuxHost::site_probe(const ForegroundSample&, const AgentPolicy&) { return std::nullopt; }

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
