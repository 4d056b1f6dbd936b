#include "host/wayland_host.h"

#include "capture/capture_pipeline.h"
#include "capture/output_layout_wayland.h"
#include "capture/screen_grabber_wayland.h"
#include "support/log.h"

namespace vantore {

namespace {

CaptureError capture_unavailable() {
  return CaptureError{std::string(kCaptureBlockedCode), std::string(kWaylandCaptureUnavailable), std::nullopt};
}

}  // namespace

WaylandHost::WaylandHost() : WaylandHost(Options{}) {}

WaylandHost::WaylandHost(Options options, CaptureLook look) : LinuxHost(std::move(options)), look_(look) {
  std::lock_guard lock(look_mutex_);
  choose_capture();
}

void WaylandHost::choose_capture() {
  WaylandCapture path = WaylandCapture::Unavailable;
  if (wayland_screencopy_offered()) {
    path = WaylandCapture::Screencopy;
    screen_grabber_ = std::make_unique<WaylandScreenGrabber>();
  } else if (portal_screenshot_version(look_.portal_timeout)) {
    path = WaylandCapture::Portal;
    screen_grabber_ = std::make_unique<PortalScreenGrabber>([] { return wayland_output_layout(); });
  }
  last_look_ = std::chrono::steady_clock::now();
  if (path == WaylandCapture::Unavailable) return;
  screen_capture_ = std::make_unique<CaptureService>(*screen_grabber_);
  capture_path_.store(path, std::memory_order_release);
}

CaptureService* WaylandHost::capture_service(bool wait) {
  if (capture_path() != WaylandCapture::Unavailable) return screen_capture_.get();
  std::unique_lock lock(look_mutex_, std::defer_lock);
  if (wait) lock.lock();
  else if (!lock.try_lock()) return nullptr;
  // Found by the look this call waited for.
  if (capture_path() != WaylandCapture::Unavailable) return screen_capture_.get();
  if (std::chrono::steady_clock::now() - last_look_ < look_.interval) return nullptr;
  choose_capture();
  if (!screen_capture_) return nullptr;
  log::get(log::kHost).info("{} (found after start-up)", describe(capture_path()));
  return screen_capture_.get();
}

std::expected<std::uint32_t, CaptureError> WaylandHost::check_capture() {
  CaptureService* service = capture_service(true);
  if (!service) return std::unexpected(capture_unavailable());
  return check_capture_with(*service);
}

std::expected<CaptureResult, CaptureFailure> WaylandHost::capture_screens(bool blur) {
  CaptureService* service = capture_service(true);
  if (!service) return std::unexpected(CaptureFailure(capture_unavailable()));
  return capture_screens_with(*service, blur);
}

bool WaylandHost::offers_screen_capture() { return capture_service(false) != nullptr; }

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
  return "screenshots: unavailable, this Wayland desktop offers no screen capture to other programs (asked again "
         "at a later check or capture)";
}

std::expected<AccessibilitySwitch, std::string> WaylandHost::read_accessibility_switch() {
  if (foreground_available()) return LinuxHost::read_accessibility_switch();
  return std::unexpected(std::string(kWaylandSitesUnavailable));
}

}  // namespace vantore
