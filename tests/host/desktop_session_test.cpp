// Which host a session gets, and what the Wayland host reports for the sensors its
// compositor does not offer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "activity/input_hook_wayland.h"
#include "capture/pixel_words.h"
#include "capture/screen_grabber_wayland.h"
#include "compositor_wayland.h"
#include "host/desktop_session.h"
#include "host/wayland_host.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore {
namespace {

TEST(DetectSession, KindAndFamilyFromTheSessionVariables) {
  using E = SessionEnvironment;
  struct Case {
    E env;
    SessionKind kind;
    DesktopFamily family;
  };
  const Case cases[] = {
      {E{"wayland", "wayland-0", "GNOME"}, SessionKind::Wayland, DesktopFamily::Gnome},
      {E{"wayland", "wayland-0", "ubuntu:GNOME"}, SessionKind::Wayland, DesktopFamily::Gnome},
      {E{"wayland", "wayland-0", "KDE"}, SessionKind::Wayland, DesktopFamily::Kde},
      {E{"wayland", "wayland-1", "sway"}, SessionKind::Wayland, DesktopFamily::Wlroots},
      {E{"Wayland", std::nullopt, "Hyprland"}, SessionKind::Wayland, DesktopFamily::Wlroots},
      // A compositor started by hand sets only its display.
      {E{std::nullopt, "wayland-1", std::nullopt}, SessionKind::Wayland, DesktopFamily::Other},
      {E{"tty", "wayland-1", "labwc:wlroots"}, SessionKind::Wayland, DesktopFamily::Wlroots},
      // An X11 session says so even when a Wayland display is set by a nested compositor.
      {E{"x11", "wayland-0", "XFCE"}, SessionKind::X11, DesktopFamily::Other},
      {E{"x11", std::nullopt, "KDE"}, SessionKind::X11, DesktopFamily::Kde},
      // Xvfb without a login session.
      {E{std::nullopt, std::nullopt, std::nullopt}, SessionKind::X11, DesktopFamily::Other},
  };
  for (const auto& c : cases) {
    const DesktopSession session = detect_session(c.env);
    EXPECT_EQ(session.kind, c.kind) << c.env.session_type.value_or("-") << " " << c.env.wayland_display.value_or("-");
    EXPECT_EQ(session.family, c.family) << c.env.current_desktop.value_or("-");
  }
}

// Without a compositor that offers screencopy (none reachable, or one like GNOME's and KDE's)
// every capture is blocked with the Wayland sentence.
TEST(WaylandHost, ReportsCaptureBlockedWithoutLinkAndNoForeground) {
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  testing::TestCompositor compositor;
  const std::string sockets[] = {"no-such-compositor", compositor.socket()};
  for (const auto& socket : sockets) {
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    EXPECT_FALSE(wayland_screencopy_offered()) << socket;
    WaylandHost host;
    EXPECT_EQ(host.capture_path(), WaylandCapture::Unavailable) << socket;
    const auto checked = host.check_capture();
    ASSERT_FALSE(checked) << socket;
    EXPECT_EQ(checked.error().code, "SCREEN_CAPTURE_BLOCKED");
    EXPECT_EQ(checked.error().message, kWaylandCaptureUnavailable);
    EXPECT_FALSE(checked.error().settings_url);
    const auto captured = host.capture_screens(false);
    ASSERT_FALSE(captured) << socket;
    const auto* blocked = std::get_if<CaptureError>(&captured.error());
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->message, kWaylandCaptureUnavailable);
    // A compositor that lists no windows (as GNOME's): nothing in front, and no site either.
    EXPECT_FALSE(host.foreground_available()) << socket;
    EXPECT_EQ(host.read_foreground(), ForegroundSample{});
    const auto sites = host.read_accessibility_switch();
    ASSERT_FALSE(sites) << socket;
    EXPECT_EQ(sites.error(), kWaylandSitesUnavailable);
  }
  // Asked anyway, the grabber says what the compositor lacks.
  WaylandScreenGrabber grabber;
  const auto grabbed = grabber.grab_monitors();
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), enumerate_monitors_failed("the compositor offers no zwlr_screencopy_manager_v1"));
}

// A desktop that offers no capture at all keeps answering at once, also when every call
// looks at it again (the interval left at its default, the later calls do not look).
TEST(WaylandHost, WithoutAnyCaptureEveryCallStaysUnavailable) {
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  testing::TestCompositor compositor;
  setenv("WAYLAND_DISPLAY", compositor.socket().c_str(), 1);
  for (const auto interval : {std::chrono::milliseconds(0), CaptureLook::kInterval}) {
    WaylandHost host({}, CaptureLook{.interval = interval});
    for (int call = 0; call < 3; ++call) {
      const std::string what = "interval " + std::to_string(interval.count()) + " ms, call " + std::to_string(call);
      EXPECT_FALSE(host.offers_screen_capture()) << what;
      const auto checked = host.check_capture();
      ASSERT_FALSE(checked) << what;
      EXPECT_EQ(checked.error().message, kWaylandCaptureUnavailable) << what;
      const auto captured = host.capture_screens(true);
      ASSERT_FALSE(captured) << what;
      EXPECT_EQ(std::get<CaptureError>(captured.error()).message, kWaylandCaptureUnavailable) << what;
      EXPECT_EQ(host.capture_path(), WaylandCapture::Unavailable) << what;
    }
  }
}

// A compositor that can be reached only after the host started (as a session's compositor
// whose socket is not up yet): the host looks again once its interval has passed, uses the
// path from then on and logs it; within the interval it does not look.
TEST(WaylandHost, ACaptureOfferedAfterTheStartIsFoundOnceTheIntervalPassed) {
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "no-such-compositor", 1);
  WaylandHost looks_again({}, CaptureLook{.interval = std::chrono::milliseconds(0)});
  WaylandHost looked_lately({}, CaptureLook{.interval = std::chrono::hours(1)});
  EXPECT_EQ(looks_again.capture_path(), WaylandCapture::Unavailable);
  EXPECT_EQ(looked_lately.capture_path(), WaylandCapture::Unavailable);

  testing::ScreencopyScript script;
  testing::TestCompositor compositor(script);
  setenv("WAYLAND_DISPLAY", compositor.socket().c_str(), 1);
  log::Capture log;
  EXPECT_FALSE(looked_lately.offers_screen_capture());
  const auto refused = looked_lately.check_capture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kWaylandCaptureUnavailable);
  EXPECT_EQ(looked_lately.capture_path(), WaylandCapture::Unavailable);

  const auto checked = looks_again.check_capture();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, 1u);
  EXPECT_EQ(looks_again.capture_path(), WaylandCapture::Screencopy);
  EXPECT_TRUE(looks_again.offers_screen_capture());
  const auto captured = looks_again.capture_screens(false);
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->shots.size(), 1u);
  EXPECT_EQ(captured->shots[0].width, script.width);
  EXPECT_EQ(log.messages(log::kHost),
            std::vector<std::string>{std::string(describe(WaylandCapture::Screencopy)) + " (found after start-up)"});
}

// What a screencopy grab makes of the compositor's frames, in each pixel format it may offer,
// upright or y-inverted, and of its refusals.
TEST(WaylandScreenGrabber, FramesInEveryFormatComeOutUprightAsRgba) {
  using Format = testing::ScreencopyScript::Format;
  struct Case {
    Format format;
    bool y_invert;
    std::uint32_t version;
  };
  const Case cases[] = {
      {Format::Xrgb8888, false, 3}, {Format::Argb8888, true, 3}, {Format::Xbgr8888, true, 3},
      {Format::Abgr8888, false, 3}, {Format::Xrgb8888, true, 1},  // before version 3: no buffer_done
  };
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  for (const Case& c : cases) {
    testing::ScreencopyScript script;
    script.format = c.format;
    script.y_invert = c.y_invert;
    script.version = c.version;
    testing::TestCompositor compositor(script);
    const std::string what = "format " + std::to_string(testing::TestCompositor::format_code(c.format)) +
                             (c.y_invert ? ", y-inverted" : "") + ", version " + std::to_string(c.version);
    WaylandScreenGrabber grabber(compositor.socket());
    std::vector<RgbaImage> images;
    for (int grab = 0; grab < 2; ++grab) {  // the second into the kept connection and buffer
      const auto grabbed = grabber.grab_into(images);
      ASSERT_TRUE(grabbed) << what << ": " << grabbed.error();
      ASSERT_EQ(images.size(), 1u) << what;
      EXPECT_EQ(images[0], testing::test_picture(script.width, script.height)) << what;
    }
    // For the pipeline, the buffer is lent as it is where its rows are blue, green, red and
    // unused, top to bottom; every other frame comes converted.
    const bool lendable = !c.y_invert && (c.format == Format::Xrgb8888 || c.format == Format::Argb8888);
    GrabbedScreens screens;
    const auto grabbed = grabber.grab_screens(screens);
    ASSERT_TRUE(grabbed) << what << ": " << grabbed.error();
    ASSERT_EQ(screens.frames.size(), 1u) << what;
    const PixelRows& frame = screens.frames[0];
    EXPECT_EQ(screens.image_of(0) == nullptr, lendable) << what;
    EXPECT_EQ(frame.order, lendable ? ChannelOrder::kBgrx : ChannelOrder::kRgba) << what;
    ASSERT_TRUE(frame.complete()) << what;
    RgbaImage seen;
    rgba_from_rows(frame, seen);
    EXPECT_EQ(seen, testing::test_picture(script.width, script.height)) << what;
  }
}

TEST(WaylandScreenGrabber, RefusalsSilenceAndNoOutputsFailTheGrab) {
  using Script = testing::ScreencopyScript;
  struct Case {
    const char* what;
    Script script;
    int outputs;
    std::string error;
  };
  const Case cases[] = {
      {"refused copy", Script{.answer = Script::Answer::Fail}, 2,
       monitor_capture_failed("the compositor could not copy output 0")},
      {"no frame", Script{.answer = Script::Answer::Silent}, 1,
       monitor_capture_failed("output 0 sent no frame within 0.2 s")},
      {"unreadable format", Script{.format = Script::Format::Rgb565}, 1,
       monitor_capture_failed("output 0 offers no pixel format that can be read (0x36314752)")},
      {"no outputs", Script{}, 0, std::string(kNoMonitorsFound)},
  };
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  for (const Case& c : cases) {
    testing::TestCompositor compositor(c.script, c.outputs);
    WaylandScreenGrabber grabber(compositor.socket(), std::chrono::milliseconds(200));
    const auto grabbed = grabber.grab_monitors();
    ASSERT_FALSE(grabbed) << c.what;
    EXPECT_EQ(grabbed.error(), c.error) << c.what;
  }
}

// A Wayland session whose compositor cannot be reached (or offers no idle interface): the
// monitor says what is missing and stops reading silence as inactivity.
TEST(WaylandInputHook, WithoutAnIdleSourceTheDesktopReportsNoInput) {
  testing::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "no-such-compositor", 1);
  ActivityMonitor monitor(1767261600);
  wayland_input_hook_body(false)(monitor);
  const auto status = monitor.input_status();
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.error, "Global input monitoring is unavailable: " + std::string(kWaylandNoInput));
  EXPECT_FALSE(monitor.observes_input());
}

TEST(ActivityMonitorStates, CountsUnavailableStillObservesInput) {
  ActivityMonitor monitor(1767261600);
  ASSERT_TRUE(monitor.start({}));
  monitor.report_counts_unavailable(std::string(kWaylandCountsUnavailable));
  EXPECT_FALSE(monitor.input_status().available);
  EXPECT_EQ(monitor.input_status().error,
            "Global input monitoring is unavailable: " + std::string(kWaylandCountsUnavailable));
  EXPECT_TRUE(monitor.observes_input()) << "active seconds still come from the idle notifications";
}

}  // namespace
}  // namespace vantore
