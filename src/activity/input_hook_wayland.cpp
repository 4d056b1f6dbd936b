#include "activity/input_hook_wayland.h"

#include <gio/gio.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "support/log.h"
#include "support/wall_clock.h"

namespace vantore {

namespace {

// The time-out of the idle notifications: the person counts as active until one second
// after the last input.
constexpr std::uint32_t kIdleTimeoutMs = 1000;
// How often the seconds of an active stretch are marked.
constexpr int kMarkIntervalMs = 250;

std::int64_t now_seconds() { return wall_clock_ms() / 1000; }

// Marks the seconds of the active stretches the idle source reports.
struct ActiveStretch {
  ActivityMonitor* monitor = nullptr;
  bool active = true;  // until the first "idle": the time-out has not passed since the start

  void set(bool now_active) {
    active = now_active;
    mark();
  }
  void mark() const {
    if (active) monitor->record_input(InputKind::Motion, now_seconds());
  }
};

// ---- Wayland idle notifications --------------------------------------------------------

struct WaylandGlobals {
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<WaylandGlobals*>(data);
  if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (!globals->ext_notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
    globals->ext_notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  else if (!globals->kde_idle && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
    globals->kde_idle =
        static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void ext_idled(void* data, ext_idle_notification_v1*) { static_cast<ActiveStretch*>(data)->set(false); }
void ext_resumed(void* data, ext_idle_notification_v1*) { static_cast<ActiveStretch*>(data)->set(true); }
const ext_idle_notification_v1_listener kExtListener = {ext_idled, ext_resumed};

void kde_idle(void* data, org_kde_kwin_idle_timeout*) { static_cast<ActiveStretch*>(data)->set(false); }
void kde_resumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<ActiveStretch*>(data)->set(true); }
const org_kde_kwin_idle_timeout_listener kKdeListener = {kde_idle, kde_resumed};

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

// Dispatches the compositor's events until the connection breaks; answers the error.
std::string run_wayland(wl_display* display, ActiveStretch& stretch) {
  pollfd fd{wl_display_get_fd(display), POLLIN, 0};
  for (;;) {
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return "ConnectionLostError(" + std::to_string(errno) + ")";
    wl_display_flush(display);
    const int ready = poll(&fd, 1, kMarkIntervalMs);
    if (ready > 0) {
      if (wl_display_read_events(display) < 0) return "ConnectionLostError(" + std::to_string(errno) + ")";
    } else {
      wl_display_cancel_read(display);
      if (ready < 0 && errno != EINTR) return "PollError(" + std::to_string(errno) + ")";
    }
    if (wl_display_dispatch_pending(display) < 0) return "ConnectionLostError(" + std::to_string(errno) + ")";
    stretch.mark();
  }
}

// Runs the Wayland idle source when the compositor offers one; nothing when it offers none
// (or no connection), so that the next source is tried.
std::optional<std::string> try_wayland(ActiveStretch& stretch) {
  std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  if (!display) return std::nullopt;
  WaylandGlobals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  // Disconnecting frees no proxy: a compositor without an idle interface leaves none behind.
  auto unused = [&] {
    if (globals.seat) wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    return std::nullopt;
  };
  if (wl_display_roundtrip(display.get()) < 0 || !globals.seat) return unused();
  auto& logger = log::get(log::kActivity);
  if (globals.ext_notifier) {
    auto* notification = ext_idle_notifier_v1_get_idle_notification(globals.ext_notifier, kIdleTimeoutMs, globals.seat);
    ext_idle_notification_v1_add_listener(notification, &kExtListener, &stretch);
    logger.info("activity: active seconds from ext_idle_notifier_v1 (1 s time-out); keys and clicks are not counted");
  } else if (globals.kde_idle) {
    auto* timeout = org_kde_kwin_idle_get_idle_timeout(globals.kde_idle, globals.seat, kIdleTimeoutMs);
    org_kde_kwin_idle_timeout_add_listener(timeout, &kKdeListener, &stretch);
    logger.info("activity: active seconds from org_kde_kwin_idle (1 s time-out); keys and clicks are not counted");
  } else {
    return unused();
  }
  stretch.monitor->report_counts_unavailable(std::string(kWaylandCountsUnavailable));
  return run_wayland(display.get(), stretch);
}

// ---- Mutter's IdleMonitor over D-Bus ---------------------------------------------------

constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";

struct MutterWatches {
  GDBusConnection* bus = nullptr;
  ActiveStretch* stretch = nullptr;
  std::uint32_t idle_watch = 0;
  std::uint32_t active_watch = 0;
};

std::optional<std::uint32_t> add_watch(GDBusConnection* bus, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kMutterName, kMutterPath, kMutterName, method, args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    log::get(log::kActivity).warn("Mutter's IdleMonitor refused {}: {}", method, error->message);
    g_error_free(error);
    return std::nullopt;
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

// A user-active watch fires once; the next one is added each time the person goes idle.
void watch_for_activity(MutterWatches& watches) {
  watches.active_watch = add_watch(watches.bus, "AddUserActiveWatch", nullptr).value_or(0);
}

void on_watch_fired(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                    gpointer data) {
  auto* watches = static_cast<MutterWatches*>(data);
  std::uint32_t id = 0;
  g_variant_get(parameters, "(u)", &id);
  if (id == watches->idle_watch) {
    watches->stretch->set(false);
    watch_for_activity(*watches);
  } else if (id == watches->active_watch) {
    watches->stretch->set(true);
  }
}

gboolean on_mark(gpointer data) {
  static_cast<ActiveStretch*>(data)->mark();
  return G_SOURCE_CONTINUE;
}

std::optional<std::string> try_mutter(ActiveStretch& stretch) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return std::nullopt;
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  MutterWatches watches{bus, &stretch};
  g_dbus_connection_signal_subscribe(bus, kMutterName, kMutterName, "WatchFired", kMutterPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_watch_fired, &watches, nullptr);
  const auto idle_watch = add_watch(bus, "AddIdleWatch", g_variant_new("(t)", std::uint64_t{kIdleTimeoutMs}));
  if (!idle_watch) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return std::nullopt;
  }
  watches.idle_watch = *idle_watch;
  log::get(log::kActivity)
      .info("activity: active seconds from Mutter's IdleMonitor (1 s idle watch); keys and clicks are not counted");
  stretch.monitor->report_counts_unavailable(std::string(kWaylandCountsUnavailable));
  GSource* marker = g_timeout_source_new(kMarkIntervalMs);
  g_source_set_callback(marker, on_mark, &stretch, nullptr);
  g_source_attach(marker, context);
  g_source_unref(marker);
  // The loop runs for the life of the process, like every input hook.
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
  return std::string("MainLoopEnded");
}

}  // namespace

ActivityMonitor::HookBody wayland_input_hook_body(bool gnome) {
  return [gnome](ActivityMonitor& monitor) {
    ActiveStretch stretch{&monitor};
    std::optional<std::string> lost = try_wayland(stretch);
    if (!lost && gnome) lost = try_mutter(stretch);
    if (lost) monitor.report_hook_failure(*lost);
    else monitor.report_no_input(std::string(kWaylandNoInput));
  };
}

}  // namespace vantore
