// The Wayland host on GNOME's compositor: headless mutter in a private D-Bus session
// (run_with_mutter.sh). Input is injected as a remote desktop client would, through
// org.gnome.Mutter.RemoteDesktop, which needs no PipeWire for input alone.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "activity/input_hook_wayland.h"
#include "capture/capture_service.h"
#include "capture/screen_grabber_portal.h"
#include "capture/test_pattern_grabber.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "host/desktop_host.h"
#include "host/desktop_session.h"
#include "host/wayland_host.h"
#include "shell/startup.h"
#include "support/wall_clock.h"
#include "temp_dir.h"
#include "wayland_activity_check.h"

namespace vantore {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> missing_mutter() {
  const char* state = std::getenv("VANTORE_MUTTER");
  if (!state || std::string(state) != "running") return state ? state : "not under run_with_mutter.sh";
  return std::nullopt;
}

GVariant* call_mutter(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
                      const char* method, GVariant* args, const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, args, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!answer) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return answer;
}

// A remote desktop session of Mutter's, as a remote-control client opens one: its pointer
// moves and keys count as the person's input. It is stopped with this object.
class RemoteInput {
 public:
  static constexpr const char* kName = "org.gnome.Mutter.RemoteDesktop";
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

  RemoteInput() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    if (GVariant* created = call_mutter(bus_, kName, "/org/gnome/Mutter/RemoteDesktop", kName, "CreateSession", nullptr,
                                        G_VARIANT_TYPE("(o)"))) {
      const char* path = nullptr;
      g_variant_get(created, "(&o)", &path);
      session_ = path;
      g_variant_unref(created);
      if (GVariant* started = call_mutter(bus_, kName, session_, kSession, "Start", nullptr, nullptr)) {
        g_variant_unref(started);
        ready_ = true;
      }
    }
  }
  ~RemoteInput() {
    if (ready_)
      if (GVariant* stopped = call_mutter(bus_, kName, session_, kSession, "Stop", nullptr, nullptr))
        g_variant_unref(stopped);
    if (bus_) g_object_unref(bus_);
  }
  bool ready() const { return ready_; }

  void move_pointer() { notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 3.0, 2.0)); }
  void press_key() {
    constexpr std::uint32_t kKeyA = 30;  // evdev
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyA, TRUE));
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyA, FALSE));
  }

  // Pointer motion and key presses in turn, every 200 ms until `until`; `between` runs after each.
  template <class Between>
  void work_until(std::chrono::steady_clock::time_point until, Between between) {
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      if (i % 2) press_key();
      else move_pointer();
      between();
      std::this_thread::sleep_for(200ms);
    }
  }

 private:
  void notify(const char* method, GVariant* args) {
    if (GVariant* done = call_mutter(bus_, kName, session_, kSession, method, args, nullptr)) g_variant_unref(done);
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
  bool ready_ = false;
};

// Mutter's D-Bus interfaces come up shortly after its Wayland socket.
bool wait_for_idle_monitor() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool owned = false;
  for (int i = 0; i < 100 && !owned; ++i) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.gnome.Mutter.IdleMonitor"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(100ms);
  }
  g_object_unref(bus);
  return owned;
}

class GnomeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_mutter()) GTEST_SKIP() << *why;
    ASSERT_TRUE(wait_for_idle_monitor()) << "mutter's IdleMonitor never came on the bus";
  }
};

TEST_F(GnomeSession, TheHostKnowsNoWindowInFrontAndCannotCaptureWithoutTheShell) {
  const DesktopSession session = detect_session(session_environment());
  EXPECT_EQ(session.kind, SessionKind::Wayland);
  EXPECT_EQ(session.family, DesktopFamily::Gnome);

  // The bus can start xdg-desktop-portal, but without gnome-shell no backend of this machine
  // can take a screenshot on Mutter, so the portal offers no Screenshot interface.
  EXPECT_FALSE(portal_screenshot_version().has_value());
  auto host = std::dynamic_pointer_cast<WaylandHost>(make_desktop_host([](std::string_view, std::string_view) {}));
  ASSERT_TRUE(host) << "a Wayland session gets the Wayland host";
  EXPECT_EQ(host->capture_path(), WaylandCapture::Unavailable);
  EXPECT_EQ(host->read_foreground(), ForegroundSample{});
  const CaptureError blocked{std::string(kCaptureBlockedCode), std::string(kWaylandCaptureUnavailable), std::nullopt};
  const auto checked = host->check_capture();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), blocked);
  const auto captured = host->capture_screens(false);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(std::get<CaptureError>(captured.error()), blocked);
}

TEST_F(GnomeSession, InjectedInputMarksItsSecondsAndSilenceMarksNone) {
  RemoteInput input;
  ASSERT_TRUE(input.ready());
  testing::expect_active_seconds_follow_input(desktop_input_hook_body(),
                                              [&] { input.work_until(std::chrono::steady_clock::now() + 5s, [] {}); });
}

// The Wayland host of this session with a screen of test patterns in place of the capture
// that Mutter without gnome-shell cannot give: a timer start runs the capture check, and
// without it no timer could start here at all.
class PatternScreenWaylandHost final : public WaylandHost {
 public:
  std::expected<std::uint32_t, CaptureError> check_capture() override { return screen_.check_capture(); }
  std::expected<CaptureResult, CaptureFailure> capture_screens(bool blur) override {
    return screen_.capture_screens(blur);
  }

 private:
  TestPatternGrabber grabber_{{{320, 180}}};
  CaptureService screen_{grabber_};
};

TEST_F(GnomeSession, TheIdleQuestionOpensAfterTheTimeOutWithoutInputAndNotWhileInputIsInjected) {
  testing::TempDir dir;
  StartupConfig config;
  config.data_dir = dir / "data";
  config.make_host = [] { return std::make_shared<PatternScreenWaylandHost>(); };
  config.input_hook = desktop_input_hook_body();
  config.make_secret_backend = [] { return std::unique_ptr<credentials::SecretBackend>(); };
  auto runtime = set_up(config);
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  testing::keep_for_the_process(runtime->monitor);
  Engine& engine = *runtime->engine;
  constexpr std::int64_t kIdleTimeout = 3;
  testing::install_offline_session(engine);
  {
    auto held = engine.lock_state();
    AgentPolicy& policy = engine.state(held).policy.policy;
    policy.idle_timeout_seconds = kIdleTimeout;
    policy.screenshots_per_slot = 0;
  }
  auto idle_open = [&] {
    tick_once(engine);
    auto held = engine.lock_state();
    return engine.state(held).idle.idle;
  };

  RemoteInput input;
  ASSERT_TRUE(input.ready());
  input.move_pointer();
  ASSERT_TRUE(start_timer(engine, "p1", std::nullopt).has_value());
  // Three times the time-out of steady input, with the engine's tick in between: no question.
  bool opened_while_working = false;
  input.work_until(std::chrono::steady_clock::now() + std::chrono::seconds(3 * kIdleTimeout),
                   [&] { opened_while_working = opened_while_working || idle_open(); });
  const std::int64_t last_input = testing::wall_seconds();
  EXPECT_FALSE(opened_while_working) << "the idle question opened while input was injected";

  // Then no input: the question opens once the time-out has passed (waited for at most a minute).
  bool opened = false;
  for (int i = 0; i < 300 && !opened; ++i) {
    std::this_thread::sleep_for(200ms);
    opened = idle_open();
  }
  ASSERT_TRUE(opened) << "no idle question after a minute without input";
  auto held = engine.lock_state();
  const IdleState& idle = engine.state(held).idle;
  EXPECT_GE(idle.idle_since, last_input) << "the idle time begins after the last injected input";
  EXPECT_GE(testing::wall_seconds() - idle.idle_since, kIdleTimeout - 1);
}

}  // namespace
}  // namespace vantore
