#include "apps/foreground_reader_wayland.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "apps/foreground.h"
#include "support/app_identity.h"
#include "support/ascii_text.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vantore {

namespace {

// The newest version whose events the listeners below handle.
constexpr std::uint32_t kManagerVersion = 3;

struct ToplevelState {
  std::string app_id;
  std::string title;
  bool activated = false;
  bool minimized = false;
};

}  // namespace

struct WaylandForegroundReader::Connection {
  struct Toplevel {
    Connection* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::uint64_t number = 0;
    ToplevelState shown;                // as of the compositor's last "done"
    ToplevelState pending;              // changes that the next "done" applies
    std::uint64_t activated_order = 0;  // when it last became activated: the newest wins
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::uint32_t manager_name = 0;
  std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Toplevel>> toplevels;
  std::uint64_t* next_number = nullptr;
  std::uint64_t activations = 0;

  ~Connection() {
    for (auto& [handle, toplevel] : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    toplevels.clear();
    drop_manager();
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void drop_manager() {
    if (!manager) return;
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    manager = nullptr;
    manager_name = 0;
  }

  // The events that arrived since the last call, without waiting; false once the connection
  // is broken.
  bool take_events() {
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return false;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready > 0) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
      if (ready < 0 && errno != EINTR) return false;
    }
    return wl_display_dispatch_pending(display) >= 0;
  }

  const Toplevel* in_front() const {
    const Toplevel* front = nullptr;
    for (const auto& [handle, toplevel] : toplevels) {
      const auto& state = toplevel->shown;
      // A minimised window may keep its "activated" state; nobody works in it.
      if (!state.activated || state.minimized) continue;
      if (!front || toplevel->activated_order > front->activated_order) front = toplevel.get();
    }
    return front;
  }

  // ---- listeners -------------------------------------------------------------------------

  static void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Toplevel*>(data)->pending.title = title ? title : "";
  }
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    static_cast<Toplevel*>(data)->pending.app_id = app_id ? app_id : "";
  }
  static void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->pending.activated = false;
    toplevel->pending.minimized = false;
    const std::size_t count = states->size / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t state = 0;
      std::memcpy(&state, static_cast<const char*>(states->data) + i * sizeof state, sizeof state);
      if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) toplevel->pending.activated = true;
      else if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) toplevel->pending.minimized = true;
    }
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    if (toplevel->pending.activated && !toplevel->shown.activated)
      toplevel->activated_order = ++toplevel->owner->activations;
    toplevel->shown = toplevel->pending;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* owner = static_cast<Toplevel*>(data)->owner;
    owner->toplevels.erase(handle);  // frees `data`
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
      on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<Connection*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = self;
    toplevel->handle = handle;
    toplevel->number = (*self->next_number)++;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
    self->toplevels.emplace(handle, std::move(toplevel));
  }
  // The compositor stopped listing windows: no window is known any more.
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    auto* self = static_cast<Connection*>(data);
    for (auto& [handle, toplevel] : self->toplevels) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    self->toplevels.clear();
    self->drop_manager();
  }

  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {on_toplevel, on_finished};

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    if (self->manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0) return;
    self->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, kManagerVersion)));
    self->manager_name = name;
    zwlr_foreign_toplevel_manager_v1_add_listener(self->manager, &kManagerListener, self);
  }
  static void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<Connection*>(data);
    if (self->manager && name == self->manager_name) on_finished(self, self->manager);
  }

  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
};

WaylandForegroundReader::WaylandForegroundReader(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

WaylandForegroundReader::~WaylandForegroundReader() = default;

WaylandForegroundReader::Connection* WaylandForegroundReader::connect() {
  if (connection_) {
    if (connection_->take_events()) return connection_.get();
    connection_.reset();  // lost: connect again below
  }
  auto made = std::make_unique<Connection>();
  made->next_number = &next_toplevel_;
  made->display = wl_display_connect(display_name_ ? display_name_->c_str() : nullptr);
  if (!made->display) return nullptr;
  made->registry = wl_display_get_registry(made->display);
  wl_registry_add_listener(made->registry, &Connection::kRegistryListener, made.get());
  // The first round trip brings the globals, the second the windows and their state.
  if (wl_display_roundtrip(made->display) < 0 || wl_display_roundtrip(made->display) < 0) return nullptr;
  connection_ = std::move(made);
  return connection_.get();
}

bool WaylandForegroundReader::available() {
  std::lock_guard lock(mutex_);
  const Connection* connection = connect();
  return connection && connection->manager;
}

std::uint64_t WaylandForegroundReader::active_toplevel() {
  std::lock_guard lock(mutex_);
  const Connection* connection = connect();
  if (!connection) return 0;
  const auto* front = connection->in_front();
  return front ? front->number : 0;
}

WaylandForegroundReading WaylandForegroundReader::read() {
  std::lock_guard lock(mutex_);
  WaylandForegroundReading reading;
  const Connection* connection = connect();
  if (!connection) return reading;
  const auto* front = connection->in_front();
  if (!front) return reading;
  reading.toplevel = front->number;
  const std::string& app_id = front->shown.app_id;
  if (app_id == kProgramName) {
    reading.sample = this_program_foreground();
    return reading;
  }
  if (!app_id.empty()) reading.aliases.push_back(ascii_lower(app_id));
  // An app id names the desktop entry ("org.gnome.Nautilus"), the window class an X11
  // program had, or the program itself ("foot").
  std::optional<std::string> application = desktop_entries_.find_name(app_id, {}, app_id);
  if (!application && !app_id.empty()) application = app_id;
  reading.sample = normalize_foreground(front->shown.title, application);
  return reading;
}

}  // namespace vantore
