#include "shell/tray_gtk.h"

#include <libayatana-appindicator/app-indicator.h>

#include "engine/background_tasks.h"
#include "engine/engine.h"
#include "support/log.h"

namespace vantore::shell {

namespace {

constexpr const char* kIndicatorId = "vantore";
constexpr const char* kIconName = "vantore";

GtkWidget* add_item(GtkWidget* menu, const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  if (action != nullptr)
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       (*static_cast<std::function<void()>*>(data))();
                     }),
                     action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// Whether a StatusNotifier host (a panel that shows tray icons) runs on this desktop.
bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean present = FALSE;
  if (answer != nullptr) {
    g_variant_get(answer, "(b)", &present);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return present;
}

struct TextsForTray {
  Tray* tray;
  TrayTexts texts;
};

}  // namespace

Tray::Tray(TrayActions actions, const std::filesystem::path& icon_dir) : actions_(std::move(actions)) {
  menu_ = gtk_menu_new();
  status_item_ = add_item(menu_, "Not tracking", nullptr);
  gtk_widget_set_sensitive(status_item_, FALSE);
  add_separator(menu_);
  toggle_item_ = add_item(menu_, "Start timer", &actions_.toggle);
  GtkWidget* open_item = add_item(menu_, "Open Vantore", &actions_.open);
  add_separator(menu_);
  add_item(menu_, "Quit Vantore", &actions_.quit);
  gtk_widget_show_all(menu_);

  indicator_ = app_indicator_new_with_path(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir.c_str());
  app_indicator_set_title(indicator_, kTrayInitialTooltip);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // Indicators hand clicks on the icon to the menu; the middle click opens the window.
  app_indicator_set_secondary_activate_target(indicator_, open_item);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  if (!tray_host_present())
    log::get(log::kShell)
        .warn("no tray on this desktop (no StatusNotifier host): the tray icon is not shown; "
              "start Vantore again to open its window");
}

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void Tray::apply(const TrayTexts& texts) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), texts.status.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(toggle_item_), texts.toggle_label.c_str());
  gtk_widget_set_sensitive(toggle_item_, texts.toggle_enabled ? TRUE : FALSE);
  // Indicators have no tooltip of their own: hosts show the title there.
  app_indicator_set_title(indicator_, texts.tooltip.c_str());
}

void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, BackgroundTasks& tasks) {
  auto last_status = std::make_shared<std::string>();
  tasks.spawn_periodic("vantore-tray", std::chrono::seconds(1), nullptr, [engine, &tray, last_status] {
    auto texts = tray_texts(engine->snapshot());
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
