// Screenshots through the real desktop portal: xdg-desktop-portal with the wlr backend on a
// headless sway of two outputs, in a private D-Bus session (run_with_sway.sh --portal), and
// the same portal when its backend cannot take the picture (--portal-without-grim).
#include <gio/gio.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture_pipeline.h"
#include "capture/output_layout_wayland.h"
#include "capture/screen_grabber_portal.h"
#include "compositor_wayland.h"
#include "host/wayland_host.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore {
namespace {

// Where xdg-desktop-portal-wlr has grim save every picture.
const std::filesystem::path kWlrPicture = "/tmp/out.png";

// Why the portal wanted is not there, if it is not.
std::optional<std::string> missing_portal(const char* wanted) {
  const char* state = std::getenv("VANTORE_WAYLAND");
  if (!state || std::string(state) != "running") return state ? state : "not under run_with_sway.sh";
  const char* portal = std::getenv("VANTORE_PORTAL");
  if (!portal || std::string(portal) != wanted) return std::string("needs run_with_sway.sh's portal ") + wanted;
  return std::nullopt;
}

PortalScreenGrabber::Layout compositor_layout() {
  return [] { return wayland_output_layout(); };
}

// Every pixel of `image` is the opaque colour 0xRRGGBB.
::testing::AssertionResult filled_with(const RgbaImage& image, std::uint32_t rgb) {
  const std::uint8_t want[4] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                static_cast<std::uint8_t>(rgb), 255};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    if (!std::equal(want, want + 4, &image.pixels[i]))
      return ::testing::AssertionFailure()
             << "pixel " << i / 4 << " is " << int{image.pixels[i]} << "," << int{image.pixels[i + 1]} << ","
             << int{image.pixels[i + 2]} << "," << int{image.pixels[i + 3]};
  return ::testing::AssertionSuccess();
}

// A check on this thread while a capture runs on another.
struct CheckAndCapture {
  std::expected<std::uint32_t, CaptureError> checked;
  std::expected<CaptureResult, CaptureFailure> captured;
};
template <class Check, class Capture>
CheckAndCapture check_beside_capture(Check check, Capture capture) {
  CheckAndCapture both;
  std::thread capturing([&] { both.captured = capture(); });
  both.checked = check();
  capturing.join();
  return both;
}

// Both succeeded, with one shot of each of these sizes (width, height).
::testing::AssertionResult both_succeeded(const CheckAndCapture& both,
                                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
  if (!both.checked) return ::testing::AssertionFailure() << "the check failed: " << both.checked.error().message;
  if (*both.checked != sizes.size()) return ::testing::AssertionFailure() << "the check grabbed " << *both.checked;
  if (!both.captured) return ::testing::AssertionFailure() << "the capture failed";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shots;
  for (const auto& shot : both.captured->shots) shots.emplace_back(shot.width, shot.height);
  if (shots != sizes)
    return ::testing::AssertionFailure() << "the capture has " << shots.size() << " shots of other sizes";
  return ::testing::AssertionSuccess();
}

TEST(PortalScreenshot, EveryOutputCutFromThePortalsPictureWhichIsDeleted) {
  if (auto why = missing_portal("with-grim")) GTEST_SKIP() << *why;
  ASSERT_TRUE(portal_screenshot_version()) << "the portal offers no Screenshot interface";
  const auto layout = wayland_output_layout();
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(*layout, (std::vector<MonitorRect>{{0, 0, 640, 480}, {640, 0, 320, 240}}));

  PortalScreenGrabber grabber(compositor_layout());
  std::vector<RgbaImage> images;
  auto grabbed = grabber.grab_into(images);
  ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 640u);
  EXPECT_EQ(images[0].height, 480u);
  EXPECT_TRUE(filled_with(images[0], 0x204080));
  EXPECT_EQ(images[1].width, 320u);
  EXPECT_EQ(images[1].height, 240u);
  EXPECT_TRUE(filled_with(images[1], 0x802040));
  EXPECT_FALSE(std::filesystem::exists(kWlrPicture)) << "the portal's file must be deleted at once";
}

TEST(PortalScreenshot, ACheckBesideACaptureBothSucceed) {
  if (auto why = missing_portal("with-grim")) GTEST_SKIP() << *why;
  PortalScreenGrabber grabber(compositor_layout());
  const auto both =
      check_beside_capture([&] { return check_capture(grabber); }, [&] { return capture_screens(grabber, true); });
  ASSERT_TRUE(both_succeeded(both, {{640, 480}, {320, 240}}));
  EXPECT_TRUE(both.captured->shots[1].blurred);
  EXPECT_TRUE(both.captured->thumbnail_data_url.has_value());
  EXPECT_FALSE(std::filesystem::exists(kWlrPicture));
}

// The process that owns `name` on the session bus.
std::optional<pid_t> bus_peer_pid(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  std::uint32_t pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

TEST(PortalScreenshot, AnAnswerAfterTheTimeOutStillHasItsPictureDeleted) {
  if (auto why = missing_portal("with-grim")) GTEST_SKIP() << *why;
  using namespace std::chrono_literals;
  PortalScreenGrabber grabber(compositor_layout(), 2s);
  ASSERT_TRUE(grabber.grab_monitors().has_value()) << "the portal and its backend are running";
  const auto backend = bus_peer_pid("org.freedesktop.impl.portal.desktop.wlr");
  ASSERT_TRUE(backend);
  // Created and deleted again within milliseconds: watched through inotify, not looked for.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, kWlrPicture.parent_path().c_str(), IN_CLOSE_WRITE | IN_DELETE), 0);

  // The backend held still: the portal answers only after the check gave up, as when the person
  // answers a permission question late.
  ASSERT_EQ(kill(*backend, SIGSTOP), 0);
  const auto checked = check_capture(grabber);
  ASSERT_EQ(kill(*backend, SIGCONT), 0);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, portal_screenshot_unanswered(2s));

  // Then the picture is written and, with the late answer, deleted (waited for at most 20 s).
  bool written = false;
  bool deleted = false;
  for (int i = 0; i < 400 && !deleted; ++i) {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len && kWlrPicture.filename() == event->name) {
        if (event->mask & IN_CLOSE_WRITE) written = true;
        if ((event->mask & IN_DELETE) && written) deleted = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (!deleted) std::this_thread::sleep_for(50ms);
  }
  close(watch);
  EXPECT_TRUE(written) << "the portal's backend never saved the picture";
  EXPECT_TRUE(deleted) << "the picture of the late answer stayed";
  EXPECT_FALSE(std::filesystem::exists(kWlrPicture));
  EXPECT_TRUE(grabber.grab_monitors().has_value()) << "the next grab works as before";
}

TEST(PortalScreenshot, TheWaylandHostCapturesEveryOutput) {
  if (auto why = missing_portal("with-grim")) GTEST_SKIP() << *why;
  WaylandHost host;
  EXPECT_NE(host.capture_path(), WaylandCapture::Unavailable);
  const auto checked = host.check_capture();
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  EXPECT_EQ(*checked, 2u);
}

// The portal process held still, as one that D-Bus is still starting at sign-in: nothing
// answers on its name until the hold is lifted.
class HeldPortal {
 public:
  explicit HeldPortal(pid_t pid) : pid_(pid) { held_ = kill(pid_, SIGSTOP) == 0; }
  ~HeldPortal() { release(); }
  HeldPortal(const HeldPortal&) = delete;
  HeldPortal& operator=(const HeldPortal&) = delete;
  bool held() const { return held_; }
  void release() {
    if (held_) kill(pid_, SIGCONT);
    held_ = false;
  }

 private:
  pid_t pid_;
  bool held_ = false;
};

// A desktop whose compositor offers no screencopy (GNOME's and KDE's, played by the test's own
// compositor) and whose portal answers only after the host started: the host that looks again
// uses the portal from then on, a check beside a capture included; one that looked within its
// interval does not ask yet.
TEST(PortalLate, AHostStartedBeforeThePortalAnswersUsesItOnceItDoes) {
  if (auto why = missing_portal("with-grim")) GTEST_SKIP() << *why;
  using namespace std::chrono_literals;
  const auto portal = bus_peer_pid("org.freedesktop.portal.Desktop");
  ASSERT_TRUE(portal) << "the portal runs";
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  testing::TestCompositor compositor;
  setenv("WAYLAND_DISPLAY", compositor.socket().c_str(), 1);

  HeldPortal hold(*portal);
  ASSERT_TRUE(hold.held());
  WaylandHost looks_again({}, CaptureLook{.portal_timeout = 1s, .interval = 0ms});
  WaylandHost looked_lately({}, CaptureLook{.portal_timeout = 1s, .interval = 1h});
  EXPECT_EQ(looks_again.capture_path(), WaylandCapture::Unavailable);
  EXPECT_EQ(looked_lately.capture_path(), WaylandCapture::Unavailable);
  EXPECT_FALSE(looks_again.offers_screen_capture()) << "the portal still does not answer";
  hold.release();

  const auto refused = looked_lately.check_capture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kWaylandCaptureUnavailable);
  EXPECT_FALSE(looked_lately.offers_screen_capture());

  log::Capture log;
  const auto both = check_beside_capture([&] { return looks_again.check_capture(); },
                                         [&] { return looks_again.capture_screens(false); });
  // The test's compositor has no outputs where sway's lie, so the portal's picture of sway's
  // whole desktop (two outputs, 960 × 480) stays one image.
  EXPECT_TRUE(both_succeeded(both, {{960, 480}}));
  EXPECT_EQ(looks_again.capture_path(), WaylandCapture::Portal);
  EXPECT_TRUE(looks_again.offers_screen_capture());
  EXPECT_EQ(log.messages(log::kHost),
            std::vector<std::string>{std::string(describe(WaylandCapture::Portal)) + " (found after start-up)"});
  EXPECT_FALSE(std::filesystem::exists(kWlrPicture));
}

TEST(PortalRefusal, TheEmployeeReadsTheRefusalWithoutASettingsLink) {
  if (auto why = missing_portal("without-grim")) GTEST_SKIP() << *why;
  PortalScreenGrabber grabber(compositor_layout());
  const auto checked = check_capture(grabber);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, kCaptureBlockedCode);
  EXPECT_EQ(checked.error().message, kPortalScreenshotRefused);

  WaylandHost host;
  // With the portal as the host's path the refusal reaches the employee as it is, without the
  // settings link no Linux desktop page could follow. (A compositor with a capture interface
  // of its own is not asked through the portal.)
  if (host.capture_path() == WaylandCapture::Portal) {
    const auto refused = host.check_capture();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (CaptureError{std::string(kCaptureBlockedCode), std::string(kPortalScreenshotRefused), std::nullopt}));
    const auto captured = host.capture_screens(false);
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(std::get<CaptureError>(captured.error()), refused.error());
  }
  EXPECT_FALSE(std::filesystem::exists(kWlrPicture));
}

}  // namespace
}  // namespace vantore
