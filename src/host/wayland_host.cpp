#include "host/wayland_host.h"

#include "capture/capture_pipeline.h"
#include "capture/output_layout_wayland.h"
#include "capture/screen_grabber_portal.h"
#include "capture/screen_grabber_wayland.h"

namespace vantore {

namespace {

CaptureError capture_unavailable() {
  return CaptureError{std::string(kCaptureBlockedCode), std::string(kWaylandCaptureUnavailable), std::nullopt};
}

}  // namespace

WaylandHost::WaylandHost() : WaylandHost(Options{}) {}

WaylandHost::WaylandHost(Options options) : LinuxHost(std::move(options)) { choose_capture(); }

void WaylandHost::choose_capture() {
  if (wayland_screencopy_offered()) {
    capture_path_ = WaylandCapture::Screencopy;
    screen_grabber_ = std::make_unique<WaylandScreenGrabber>();
  } else if (portal_screenshot_version()) {
    capture_path_ = WaylandCapture::Portal;
    screen_grabber_ = std::make_unique<PortalScreenGrabber>([] { return wayland_output_layout(); });
  } else {
    return;
  }
  screen_capture_ = std::make_unique<CaptureService>(*screen_grabber_);
}

std::expected<std::uint32_t, CaptureError> WaylandHost::check_capture() {
  if (!screen_capture_) return std::unexpected(capture_unavailable());
  return check_capture_with(*screen_capture_);
}

std::expected<CaptureResult, CaptureFailure> WaylandHost::capture_screens(bool blur) {
  if (!screen_capture_) return std::unexpected(CaptureFailure(capture_unavailable()));
  return capture_screens_with(*screen_capture_, blur);
}

ForegroundSample WaylandHost::read_foreground() {
  WaylandForegroundReading reading = foreground_.read();
  last_reading_.keep(reading);
  return reading.sample;
}

bool WaylandHost::foreground_available() { return foreground_.available(); }

std::optional<SiteSample> WaylandHost::site_probe(const ForegroundSample& reading, const AgentPolicy& policy) {
  return probe_site_with(reading, policy, last_reading_, foreground_,
                         [&](const WaylandForegroundReading& current, const std::optional<std::string>& title) {
                           // Without a process the window is found by its title: no title, no address.
                           if (current.toplevel == 0 || !current.sample.title || current.sample.title != title)
                             return AddressReading{};
                           AddressReading address = address_reader().read_window(*current.sample.title);
                           if (foreground_.active_toplevel() != current.toplevel) return AddressReading{};
                           return address;
                         });
}

std::string_view describe(WaylandCapture capture) {
  switch (capture) {
    case WaylandCapture::Screencopy:
      return "screenshots: every output through the compositor's zwlr_screencopy_manager_v1, without a prompt";
    case WaylandCapture::Portal:
      return "screenshots: through the desktop portal's org.freedesktop.portal.Screenshot (one picture of the "
             "desktop, cut per monitor; the desktop may ask the person once)";
    case WaylandCapture::Unavailable: break;
  }
  return "screenshots: unavailable, this Wayland desktop offers no screen capture to other programs";
}

std::expected<AccessibilitySwitch, std::string> WaylandHost::read_accessibility_switch() {
  if (foreground_available()) return LinuxHost::read_accessibility_switch();
  return std::unexpected(std::string(kWaylandSitesUnavailable));
}

}  // namespace vantore
