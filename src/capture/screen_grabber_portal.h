#pragma once
// Screen grabbing through the desktop portal (org.freedesktop.portal.Screenshot on the session
// bus), for Wayland desktops whose compositor offers other programs no capture interface of
// its own (GNOME, KDE). The portal saves one picture of the whole desktop as a PNG file and
// answers with its address; the grabber reads it, deletes it at once (the portal puts it
// where the person keeps their own pictures) and cuts it into the monitors' pictures.
//
// Requests are non-interactive, but a desktop may still ask the person the first time
// whether this program may take screenshots, so every grab waits a bounded time for the
// answer. A refusal, or no answer in time, fails the grab with the employee's own sentence.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/desktop_split.h"
#include "capture/screen_grabber.h"

namespace vantore {

// The sentence when the desktop refuses the screenshot (the portal's responses 1 and 2).
inline constexpr std::string_view kPortalScreenshotRefused =
    "Vantore could not take a screenshot: the desktop refused its request. If the desktop asks whether Vantore "
    "may take screenshots, allow it; if it did not ask, allow screenshots for Vantore in the desktop's privacy "
    "settings. Then try again.";

// The sentence when the desktop does not answer within `timeout`.
std::string portal_screenshot_unanswered(std::chrono::milliseconds timeout);

// How long the start-up question below waits for the bus (which may start the portal first).
inline constexpr std::chrono::milliseconds kPortalProbeTimeout = std::chrono::seconds(5);

// The version of the portal's Screenshot interface on the session bus (the portal is started
// when the bus can start it), or nothing when the bus has no portal or the portal no
// Screenshot interface (a portal without a backend for it does not offer it).
std::optional<std::uint32_t> portal_screenshot_version(std::chrono::milliseconds timeout = kPortalProbeTimeout);

class PortalScreenGrabber : public ScreenGrabber {
 public:
  // Where the monitors lie in the desktop's logical space, in the system's order.
  using Layout = std::function<std::expected<std::vector<MonitorRect>, std::string>()>;

  // How long a grab waits for the desktop's answer, from its start: long enough to answer a
  // first-time permission question, short enough that a timer start does not hang.
  static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(15);
  // How long a request that was not answered in time is still watched (on the grabber's own
  // thread for the portal's answers), so that the picture the portal saves when the person
  // answers late is deleted as soon as it is there.
  static constexpr std::chrono::milliseconds kLateAnswerWatch = std::chrono::minutes(30);

  explicit PortalScreenGrabber(Layout layout, std::chrono::milliseconds answer_timeout = kAnswerTimeout);
  ~PortalScreenGrabber() override;
  PortalScreenGrabber(const PortalScreenGrabber&) = delete;
  PortalScreenGrabber& operator=(const PortalScreenGrabber&) = delete;

  // One image per monitor of the layout cut from the portal's picture, or the whole picture
  // as one image when the layout cannot be read or does not fit it (logged once). Grabs take
  // turns: a check that comes while a capture waits for the portal waits too, within its own
  // time-out.
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override;
  // Ends the thread that receives the portal's answers, unless a late answer is still awaited.
  void release_kept() override;
  bool is_whole_message(std::string_view error) const override;

  // The GLib side: the thread and context where the portal's answers arrive, and the open requests.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The bytes of the screenshot file at `uri` (a file:// address of a local path), which is
// deleted at once. Only a regular file of this user is read or deleted; a symbolic link, a
// file of another user or any other address is refused untouched.
std::expected<std::vector<std::uint8_t>, std::string> take_screenshot_file(std::string_view uri);

// An 8-bit RGBA picture from PNG bytes (refused above 2^27 pixels).
std::expected<void, std::string> decode_png(const std::vector<std::uint8_t>& bytes, RgbaImage& image);

}  // namespace vantore
