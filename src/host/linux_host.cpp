#include "host/linux_host.h"

#include <time.h>

#include <chrono>
#include <system_error>

namespace vantore {

namespace {
CaptureError capture_unavailable(const char* reason) {
  return CaptureError{"SCREEN_CAPTURE_BLOCKED",
                      std::string("Vantore received a blank screen (") + reason +
                          "). Unlock the screen and make sure no screen-capture blocking or privacy software is "
                          "active, then try again.",
                      "ms-settings:privacy"};
}
}  // namespace

LinuxHost::LinuxHost() : origin_ms_(boottime_ms()) {}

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

std::expected<std::uint32_t, CaptureError> LinuxHost::check_capture() {
  return std::unexpected(capture_unavailable("no screen grabber on this desktop"));
}

std::expected<CaptureResult, CaptureFailure> LinuxHost::capture_screens(bool) {
  return std::unexpected(CaptureFailure(capture_unavailable("no screen grabber on this desktop")));
}

ForegroundSample LinuxHost::read_foreground() { return {}; }

std::optional<SiteSample> LinuxHost::site_probe(const ForegroundSample&, const AgentPolicy&) { return std::nullopt; }

std::optional<std::uint64_t> LinuxHost::free_disk_space(const std::filesystem::path& folder) {
  std::error_code error;
  const auto info = std::filesystem::space(folder, error);
  if (error) return std::nullopt;
  return info.available;
}

std::optional<bool> LinuxHost::autostart_enabled() { return std::nullopt; }

Status LinuxHost::set_autostart(bool) {
  return std::unexpected(CommandError{"AUTOSTART_FAILED", "start at sign-in is not available here", std::nullopt});
}

}  // namespace vantore
