#include "host/wayland_host.h"

#include "capture/capture_pipeline.h"

namespace vantore {

namespace {

CaptureError capture_unavailable() {
  return CaptureError{std::string(kCaptureBlockedCode), std::string(kWaylandCaptureUnavailable), std::nullopt};
}

}  // namespace

WaylandHost::WaylandHost() : WaylandHost(Options{}) {}

WaylandHost::WaylandHost(Options options) : LinuxHost(std::move(options)) {}

std::expected<std::uint32_t, CaptureError> WaylandHost::check_capture() {
  return std::unexpected(capture_unavailable());
}

std::expected<CaptureResult, CaptureFailure> WaylandHost::capture_screens(bool) {
  return std::unexpected(CaptureFailure(capture_unavailable()));
}

ForegroundSample WaylandHost::read_foreground() { return {}; }

}  // namespace vantore
