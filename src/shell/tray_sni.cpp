#include "shell/tray_sni.h"

#include <unistd.h>

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <fmt/format.h>

#include "engine/background_tasks.h"
#include "engine/engine.h"
#include "shell/xembed_tray.h"
#include "support/log.h"

namespace vantore::shell {

namespace {

constexpr const char* kItemId = "vantore";
constexpr const char* kIconName = "vantore";
// The paths panels and our tools already know this item by.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/vantore";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/vantore/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

spdlog::logger& shell_log() { return log::get(log::kShell); }

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The item's side on the session bus: its object, its well-known name and the watch on the
// panel's registry, which can come and go while the program runs.
struct Tray::Bus {
  TrayActions* actions = nullptr;
  std::string icon_dir;
  std::string title = kTrayInitialTooltip;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  bool watcher_seen = false;
  bool warned = false;

  GVariant* property(const gchar* name) const {
    const std::string_view key = name;
    if (key == "Category") return g_variant_new_string("ApplicationStatus");
    if (key == "Id") return g_variant_new_string(kItemId);
    if (key == "Title") return g_variant_new_string(title.c_str());
    if (key == "Status") return g_variant_new_string("Active");
    if (key == "WindowId") return g_variant_new_int32(0);
    if (key == "IconName") return g_variant_new_string(kIconName);
    if (key == "IconThemePath") return g_variant_new_string(icon_dir.c_str());
    if (key == "IconPixmap" || key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return no_pixmaps();
    if (key == "OverlayIconName" || key == "AttentionIconName" || key == "AttentionMovieName")
      return g_variant_new_string("");
    if (key == "ToolTip") return g_variant_new("(s@a(iiay)ss)", kIconName, no_pixmaps(), title.c_str(), "");
    // A click on the icon is for the window; the menu opens on a right click.
    if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (key == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void call(const gchar* method, GDBusMethodInvocation* invocation) {
    const std::string_view name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if ((name == "Activate" || name == "SecondaryActivate") && actions->open) actions->open();
  }

  void register_with_watcher() {
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (answer != nullptr) g_variant_unref(answer);
          if (error != nullptr) {
            shell_log().warn("the tray did not take the icon: {}", error->message);
            g_error_free(error);
          }
        },
        nullptr);
  }

  void watcher_gone() {
    if (warned) return;
    warned = true;
    if (watcher_seen) {
      shell_log().warn("the tray of this desktop went away: the tray icon is not shown until it comes back");
      return;
    }
    shell_log().warn(
        "no tray on this desktop (no StatusNotifier host): the tray icon is not shown; "
        "start Vantore again to open its window");
    if (xembed_tray_present())
      shell_log().info(
          "this desktop has only an old-style (XEmbed) system tray, which cannot show StatusNotifier icons; "
          "a panel with a StatusNotifier host shows Vantore's icon");
  }

  void emit(const char* signal) {
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }
};

namespace {

const GDBusInterfaceVTable kItemVTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
       GDBusMethodInvocation* invocation, gpointer bus) { static_cast<Tray::Bus*>(bus)->call(method, invocation); },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
       gpointer bus) -> GVariant* {
      GVariant* value = static_cast<Tray::Bus*>(bus)->property(property);
      if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
      return value;
    },
    nullptr,
    {}};

DbusmenuMenuitem* add_item(DbusmenuMenuitem* root, const char* text, std::function<void()>* action) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text);
  if (action != nullptr)
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                       auto* run = static_cast<std::function<void()>*>(data);
                       if (*run) (*run)();
                     }),
                     action);
  dbusmenu_menuitem_child_append(root, item);
  g_object_unref(item);  // the parent holds it
  return item;
}

void add_separator(DbusmenuMenuitem* root) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  dbusmenu_menuitem_child_append(root, item);
  g_object_unref(item);
}

struct TextsForTray {
  Tray* tray;
  TrayTexts texts;
};

}  // namespace

Tray::Tray(TrayActions actions, const std::filesystem::path& icon_dir)
    : actions_(std::move(actions)), bus_(std::make_unique<Bus>()) {
  root_ = dbusmenu_menuitem_new();
  status_item_ = add_item(root_, "Not tracking", nullptr);
  dbusmenu_menuitem_property_set_bool(status_item_, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
  add_separator(root_);
  toggle_item_ = add_item(root_, "Start timer", &actions_.toggle);
  add_item(root_, "Open Vantore", &actions_.open);
  add_separator(root_);
  add_item(root_, "Quit Vantore", &actions_.quit);

  bus_->actions = &actions_;
  bus_->icon_dir = icon_dir.string();
  GError* error = nullptr;
  bus_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_->connection == nullptr) {
    shell_log().warn("no tray: the session bus is not reachable ({})", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return;
  }
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, root_);

  bus_->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  bus_->object_id = g_dbus_connection_register_object(bus_->connection, kItemPath, bus_->node->interfaces[0],
                                                      &kItemVTable, bus_.get(), nullptr, &error);
  if (bus_->object_id == 0) {
    shell_log().warn("no tray: the icon could not be put on the session bus ({})", error->message);
    g_error_free(error);
    return;
  }
  const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  bus_->name_id = g_bus_own_name_on_connection(bus_->connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                               nullptr, nullptr, nullptr);
  // A panel that starts (or restarts) later gets the icon too.
  bus_->watch_id = g_bus_watch_name_on_connection(
      bus_->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        bus->watcher_seen = true;
        bus->warned = false;
        bus->register_with_watcher();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Bus*>(data)->watcher_gone(); }, bus_.get(),
      nullptr);
}

Tray::~Tray() {
  if (bus_->watch_id != 0) g_bus_unwatch_name(bus_->watch_id);
  if (bus_->name_id != 0) g_bus_unown_name(bus_->name_id);
  if (bus_->object_id != 0) g_dbus_connection_unregister_object(bus_->connection, bus_->object_id);
  if (bus_->node != nullptr) g_dbus_node_info_unref(bus_->node);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  g_object_unref(root_);
  if (bus_->connection != nullptr) g_object_unref(bus_->connection);
}

void Tray::apply(const TrayTexts& texts) {
  dbusmenu_menuitem_property_set(status_item_, DBUSMENU_MENUITEM_PROP_LABEL, texts.status.c_str());
  dbusmenu_menuitem_property_set(toggle_item_, DBUSMENU_MENUITEM_PROP_LABEL, texts.toggle_label.c_str());
  dbusmenu_menuitem_property_set_bool(toggle_item_, DBUSMENU_MENUITEM_PROP_ENABLED, texts.toggle_enabled);
  bus_->title = texts.tooltip;
  if (bus_->object_id != 0) {
    bus_->emit("NewTitle");
    bus_->emit("NewToolTip");
  }
}

void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, BackgroundTasks& tasks) {
  auto last_status = std::make_shared<std::string>();
  tasks.spawn_periodic("vantore-tray", std::chrono::seconds(1), nullptr, [engine, &tray, last_status] {
    auto texts = tray_texts(engine->state_snapshot());
    if (texts.status == *last_status) return;
    *last_status = texts.status;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<TextsForTray*>(data);
          pending->tray->apply(pending->texts);
          delete pending;
          return G_SOURCE_REMOVE;
        },
        new TextsForTray{&tray, std::move(texts)});
  });
}

}  // namespace vantore::shell
