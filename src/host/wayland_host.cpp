#include "host/wayland_host.h"

#include "capture/capture_pipeline.h"
#include "capture/screen_grabber_wayland.h"

namespace vantore {

namespace {

CaptureError capture_unavailable() {
  return CaptureError{std::string(kCaptureBlockedCode), std::string(kWaylandCaptureUnavailable), std::nullopt};
}

}  // namespace

WaylandHost::WaylandHost() : WaylandHost(Options{}) {}

WaylandHost::WaylandHost(Options options) : LinuxHost(std::move(options)) {
  if (wayland_screencopy_offered()) {
    capture_path_ = WaylandCapture::Screencopy;
    screen_grabber_ = std::make_unique<WaylandScreenGrabber>();
    screen_capture_ = std::make_unique<CaptureService>(*screen_grabber_);
  }
}

std::expected<std::uint32_t, CaptureError> WaylandHost::check_capture() {
  if (!screen_capture_) return std::unexpected(capture_unavailable());
  return check_capture_with(*screen_capture_);
}

std::expected<CaptureResult, CaptureFailure> WaylandHost::capture_screens(bool blur) {
  if (!screen_capture_) return std::unexpected(CaptureFailure(capture_unavailable()));
  return capture_screens_with(*screen_capture_, blur);
}

ForegroundSample WaylandHost::read_foreground() { return {}; }

std::expected<AccessibilitySwitch, std::string> WaylandHost::read_accessibility_switch() {
  return std::unexpected(std::string(kWaylandSitesUnavailable));
}

}  // namespace vantore
