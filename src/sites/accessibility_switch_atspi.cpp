#include "sites/accessibility_switch_atspi.h"

#include <gio/gio.h>

namespace vantore {

namespace {

constexpr const char* kLauncherName = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kAccessibilityKey = "toolkit-accessibility";
// Long enough for the launcher to be started on the first call, short enough for a tick.
constexpr int kLauncherCallTimeoutMs = 3000;

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct AtspiAccessibilitySwitch::Handles {
  GDBusConnection* bus = nullptr;
  GSettings* settings = nullptr;  // null when the desktop has no such key
  bool settings_looked_up = false;

  ~Handles() {
    if (settings) g_object_unref(settings);
    if (bus) g_object_unref(bus);
  }

  std::expected<GDBusConnection*, std::string> session_bus() {
    if (bus) return bus;
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected("no session bus: " + take_message(error));
    return bus;
  }

  GSettings* interface_settings() {
    if (settings_looked_up) return settings;
    settings_looked_up = true;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (!schema) return nullptr;
    // g_settings_new() would end the program on a missing key; the schema is checked first.
    if (g_settings_schema_has_key(schema, kAccessibilityKey)) settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
  }

  std::optional<bool> stored() {
    GSettings* s = interface_settings();
    if (!s) return std::nullopt;
    GVariant* value = g_settings_get_user_value(s, kAccessibilityKey);
    if (!value) return std::nullopt;
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return out;
  }
};

AtspiAccessibilitySwitch::AtspiAccessibilitySwitch() : handles_(std::make_unique<Handles>()) {}

AtspiAccessibilitySwitch::~AtspiAccessibilitySwitch() = default;

std::expected<AccessibilitySwitch, std::string> AtspiAccessibilitySwitch::read() {
  std::lock_guard lock(mutex_);
  auto bus = handles_->session_bus();
  if (!bus) return std::unexpected(bus.error());
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(*bus, kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", kStatusInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, kLauncherCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected("the accessibility bus does not answer: " + take_message(error));
  AccessibilitySwitch out;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  gboolean flag = FALSE;
  if (g_variant_lookup(properties, "IsEnabled", "b", &flag)) out.enabled = flag != FALSE;
  if (g_variant_lookup(properties, "ScreenReaderEnabled", "b", &flag)) out.screen_reader = flag != FALSE;
  g_variant_unref(properties);
  g_variant_unref(reply);
  out.stored = handles_->stored();
  return out;
}

std::expected<void, std::string> AtspiAccessibilitySwitch::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  auto bus = handles_->session_bus();
  if (!bus) return std::unexpected(bus.error());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      *bus, kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kStatusInterface, "IsEnabled", g_variant_new_boolean(enabled ? TRUE : FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kLauncherCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected("the accessibility switch could not be set: " + take_message(error));
  g_variant_unref(reply);
  return {};
}

std::expected<void, std::string> AtspiAccessibilitySwitch::restore_stored(std::optional<bool> stored) {
  std::lock_guard lock(mutex_);
  GSettings* s = handles_->interface_settings();
  if (!s) return {};
  const gboolean written = stored ? g_settings_set_boolean(s, kAccessibilityKey, *stored ? TRUE : FALSE) : TRUE;
  if (!stored) g_settings_reset(s, kAccessibilityKey);
  // Written through before the program goes on (and perhaps ends).
  g_settings_sync();
  if (!written)
    return std::unexpected(std::string("the desktop setting ") + kInterfaceSchema + " " + kAccessibilityKey +
                           " is not writable");
  return {};
}

std::optional<bool> AtspiAccessibilitySwitch::stored() {
  std::lock_guard lock(mutex_);
  return handles_->stored();
}

}  // namespace vantore
