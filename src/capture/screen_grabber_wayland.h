#pragma once
// Screen grabbing on a wlroots compositor (sway, Hyprland, labwc, wayfire …): every output the
// registry announces, copied through zwlr_screencopy_manager_v1 into shared-memory buffers.
// The compositor copies without asking the person, so no prompt ever appears. Other
// compositors (GNOME, KDE) do not offer the interface.

#include <chrono>
#include <optional>
#include <string>

#include "capture/kept_session.h"
#include "capture/screen_grabber.h"

namespace vantore {

// Whether the compositor of `display_name` (WAYLAND_DISPLAY when absent) can be reached and
// offers zwlr_screencopy_manager_v1 together with the shared memory its frames are copied into.
bool wayland_screencopy_offered(const std::optional<std::string>& display_name = std::nullopt);

class WaylandScreenGrabber : public ScreenGrabber {
 public:
  // How long a grab waits for the compositor's answers (an output that never draws a frame
  // again must not hang the capture check).
  static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(5);

  // `display_name`: the compositor's socket (WAYLAND_DISPLAY when absent).
  explicit WaylandScreenGrabber(std::optional<std::string> display_name = std::nullopt,
                                std::chrono::milliseconds answer_timeout = kAnswerTimeout);
  ~WaylandScreenGrabber() override;

  // One image per wl_output in the order in which the registry announced them, of the size
  // of the buffer the compositor copies into (the output's physical pixels). The connection
  // and each output's buffer stay between grabs (KeptSession) while the output's buffer size
  // and format are unchanged, until release_kept().
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override;
  // Lends each output's buffer as it is where its pixels are blue, green, red and unused in
  // memory, rows top to bottom; others are converted into `screens.images`.
  std::expected<void, std::string> grab_screens(GrabbedScreens& screens) override;
  void release_kept() override;

  // The connection, its globals and the outputs' buffers (defined in the source).
  struct Session;

 private:
  std::optional<std::string> display_name_;
  std::chrono::milliseconds answer_timeout_;
  KeptSession<Session> kept_;
};

}  // namespace vantore
