#pragma once
// The PlatformHost of a Wayland session. Clocks, events, disk space, start at sign-in and
// the browser address (AT-SPI needs no X11) are the Linux host's. Window and pixels belong
// to the compositor: the X11 backends would see only XWayland clients and black screens, so
// they are not used here. Screenshots come through the compositor's own interface where it
// offers one (screencopy on wlroots), else through the desktop portal where the session bus
// offers its Screenshot interface (GNOME and KDE may ask the person once), and pass the same
// pipeline as on X11; what the desktop does not offer is reported as unavailable.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "apps/foreground_reader_wayland.h"
#include "capture/screen_grabber_portal.h"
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

// How the screen is captured in a Wayland session, chosen from what the desktop offers: at
// start, or, while it offers nothing, at a later capture or check (a portal that D-Bus starts
// at sign-in may answer only seconds after the agent asked). Once chosen it stays.
enum class WaylandCapture {
  Unavailable,  // every capture is blocked with kWaylandCaptureUnavailable
  Screencopy,   // every output through zwlr_screencopy_manager_v1 (wlroots), no prompt
  Portal,       // one picture of the desktop through org.freedesktop.portal.Screenshot, cut per monitor
};

// How the host looks for a capture path while it has none.
struct CaptureLook {
  // A look costs little on a desktop that offers nothing (a Wayland round trip and a D-Bus
  // error), but a portal that hangs or fails to start makes it wait the whole portal time-out
  // or start a process each time. Asked at most this often, the one or two questions of one
  // action of the person (a timer start, a check) share a look, and a person who tries again
  // a little later finds a portal that came up meanwhile.
  static constexpr std::chrono::milliseconds kInterval = std::chrono::seconds(10);

  std::chrono::milliseconds portal_timeout = kPortalProbeTimeout;  // for the portal's answer
  std::chrono::milliseconds interval = kInterval;                  // from the end of one look
};

class WaylandHost : public LinuxHost {
 public:
  WaylandHost();
  explicit WaylandHost(Options options, CaptureLook look = {});

  // The path found so far; Unavailable until one is found.
  WaylandCapture capture_path() const { return capture_path_.load(std::memory_order_acquire); }

  // While no path was found these look again first (at most once per look interval; a call
  // that comes while another looks waits for that look).
  std::expected<std::uint32_t, CaptureError> check_capture() override;
  std::expected<CaptureResult, CaptureFailure> capture_screens(bool blur) override;
  // Looks again as they do, but never waits for a look another thread is taking.
  bool offers_screen_capture() override;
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
  // The capture of the chosen path, after looking again when that is due; nothing while the
  // desktop offers none, or when `wait` is false and another thread is looking.
  CaptureService* capture_service(bool wait);
  // Picks the first capture the desktop offers; under look_mutex_, while none is chosen.
  void choose_capture();

  const CaptureLook look_;
  std::mutex look_mutex_;  // one look at a time; guards last_look_ and the setting of the two below
  std::chrono::steady_clock::time_point last_look_;  // when the last look ended (the first is at start)
  // Set once, before capture_path_ publishes them, and never changed again.
  std::unique_ptr<ScreenGrabber> screen_grabber_;
  std::unique_ptr<CaptureService> screen_capture_;  // over screen_grabber_
  std::atomic<WaylandCapture> capture_path_{WaylandCapture::Unavailable};

  WaylandForegroundReader foreground_;
  LatestReading<WaylandForegroundReading> last_reading_;
};

// The start-up log line of the screenshot path a Wayland host uses.
std::string_view describe(WaylandCapture capture);

}  // namespace vantore
