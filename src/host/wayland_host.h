#pragma once
// The PlatformHost of a Wayland session. Clocks, events, disk space, start at sign-in and
// the browser address (AT-SPI needs no X11) are the Linux host's. Window and pixels belong
// to the compositor: the X11 backends would see only XWayland clients and black screens, so
// they are not used here. Screenshots come through the compositor's own interface where it
// offers one (screencopy on wlroots), else through the desktop portal where the session bus
// offers its Screenshot interface (GNOME and KDE may ask the person once), and pass the same
// pipeline as on X11; what the desktop does not offer is reported as unavailable.

#include <memory>

#include "apps/foreground_reader_wayland.h"
#include "host/linux_host.h"

namespace vantore {

// The employee's sentence when no interface of the compositor can capture the screen.
inline constexpr std::string_view kWaylandCaptureUnavailable =
    "Vantore cannot capture the screen in this Wayland session: the desktop offers no screen capture to other "
    "programs. Sign in to an X11 session to track with screenshots.";
// And when the site in front cannot be known.
inline constexpr std::string_view kWaylandSitesUnavailable =
    "In this Wayland session the desktop does not tell other programs which window is in front, so Vantore cannot "
    "tell which website you are on. Sign in to an X11 session to have websites recorded.";

// How the screen is captured in a Wayland session, chosen once from what the desktop offers.
enum class WaylandCapture {
  Unavailable,  // every capture is blocked with kWaylandCaptureUnavailable
  Screencopy,   // every output through zwlr_screencopy_manager_v1 (wlroots), no prompt
  Portal,       // one picture of the desktop through org.freedesktop.portal.Screenshot, cut per monitor
};

class WaylandHost : public LinuxHost {
 public:
  WaylandHost();
  explicit WaylandHost(Options options);

  WaylandCapture capture_path() const { return capture_path_; }

  std::expected<std::uint32_t, CaptureError> check_capture() override;
  std::expected<CaptureResult, CaptureFailure> capture_screens(bool blur) override;
  bool offers_screen_capture() override { return capture_path_ != WaylandCapture::Unavailable; }
  // The window the compositor marks activated, where it lists its windows
  // (zwlr_foreign_toplevel_manager_v1); elsewhere nothing: no window in front is guessed
  // from XWayland, so no application, title or site is recorded.
  ForegroundSample read_foreground() override;
  // As on X11, but the compositor names no process: the browser's accessible window is found
  // by the title of the window in front (AtspiAddressReader::read_window).
  std::optional<SiteSample> site_probe(const ForegroundSample& reading, const AgentPolicy& policy) override;
  // As on X11 where the compositor tells which window is in front; elsewhere no site can be
  // known, and the switch is never turned on for one.
  std::expected<AccessibilitySwitch, std::string> read_accessibility_switch() override;

  // Whether the compositor tells which window is in front.
  bool foreground_available();

 private:
  // Picks the first capture the desktop offers.
  void choose_capture();

  WaylandCapture capture_path_ = WaylandCapture::Unavailable;
  std::unique_ptr<ScreenGrabber> screen_grabber_;   // absent while capture is unavailable
  std::unique_ptr<CaptureService> screen_capture_;  // over screen_grabber_

  WaylandForegroundReader foreground_;
  LatestReading<WaylandForegroundReading> last_reading_;
};

// The start-up log line of the screenshot path a Wayland host uses.
std::string_view describe(WaylandCapture capture);

}  // namespace vantore
