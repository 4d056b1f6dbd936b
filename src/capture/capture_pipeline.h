#pragma once
// From the pixels of every monitor to finished screenshots: the blank-screen test, the
// optional privacy blur, WebP files capped at 1600 pixels of width, the window's thumbnail
// and the perceptual hash. Platform hosts implement check_capture and capture_screens of
// PlatformHost by handing their ScreenGrabber to the two functions below.
//
// Both block for a whole grab (and, for a capture, the encoding): run them on a blocking
// worker thread. They keep no state of their own, so a check may run beside a capture as long
// as each has its own buffers.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "capture/capture_types.h"
#include "capture/resample.h"
#include "capture/rgba_image.h"
#include "capture/screen_grabber.h"

namespace vantore {

inline constexpr std::string_view kCaptureBlockedCode = "SCREEN_CAPTURE_BLOCKED";
// The privacy page of the system settings. It names the Windows page; elsewhere the page
// only offers it as a button, so it is kept the same on every system.
inline constexpr std::string_view kCaptureSettingsUrl = "ms-settings:privacy";
inline constexpr std::string_view kAllPixelsBlack = "every captured pixel was black";

inline constexpr std::uint32_t kMainImageMaxWidth = 1600;
inline constexpr std::uint32_t kThumbnailMaxWidth = 360;

// The failure that means the screen cannot be captured, with the reason or grab error
// inside the employee's sentence.
CaptureError capture_blocked_error(std::string_view reason);

// Whether any pixel of a complete frame has a non-zero red, green or blue value; alpha (or the
// unused byte) does not count, nor do the bytes between rows.
bool has_visible_pixel(const PixelRows& frame);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size an image of width × height is encoded at: unchanged when it is at most
// `max_width` wide, otherwise `max_width` wide with the height scaled in proportion,
// rounded half away from zero and at least 1.
ImageSize fit_to_width(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// The full-size images of a capture and the resized ones made from them. Kept from one
// capture to the next (CaptureService), they spare the allocation, the page faults and the
// zeroing of whole frames at every grab, blur and resize. Lent frames are given back when a
// check or capture ends; the images stay.
struct CaptureBuffers {
  GrabbedScreens screens;  // what the grab copied the screens into, or lent
  RgbaImage converted;     // a lent frame that is encoded whole, as RGBA
  RgbaImage blurred;       // the blurred picture of a monitor that is encoded whole
  BlurScratch blur;
  RgbaImage main;       // the picture fitted to the main image's width
  RgbaImage thumbnail;  // and to the thumbnail's

  // The bytes these buffers hold.
  std::size_t kept_bytes() const;
};

// Grabs every monitor and runs the blank test; answers the number of monitors.
std::expected<std::uint32_t, CaptureError> check_capture(ScreenGrabber& grabber);
std::expected<std::uint32_t, CaptureError> check_capture(ScreenGrabber& grabber, CaptureBuffers& buffers);

// Grabs, tests and then processes the monitors one at a time (blur when asked, encode,
// thumbnail for monitor 0, hash). A failed main encoding fails the whole capture; a failed
// thumbnail only leaves the thumbnail out.
std::expected<CaptureResult, CaptureFailure> capture_screens(ScreenGrabber& grabber, bool blur);
std::expected<CaptureResult, CaptureFailure> capture_screens(ScreenGrabber& grabber, bool blur,
                                                             CaptureBuffers& buffers);

}  // namespace vantore
