// Keeps the web view's prefers-color-scheme in step with the desktop. GNOME, KDE and other
// desktops publish their light/dark choice as org.freedesktop.appearance color-scheme
// through the settings portal; GTK 3 does not read it, but WebKitGTK follows GTK's
// prefer-dark setting, so the page's "system" theme follows the desktop through it.
// Without a portal (a bare X session) GTK's own configuration stays in force, quietly.
#include <gtk/gtk.h>

#include <optional>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// GTK's own prefer-dark value before the portal was heard, for "no preference".
gboolean g_gtk_default = FALSE;

spdlog::logger& log() {
  return logging::get("appearance");
}

// The portal wraps values in one or two variants depending on the method.
std::optional<guint32> scheme_of(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<guint32> scheme;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
  g_variant_unref(v);
  return scheme;
}

// 1 prefers dark, 2 prefers light, anything else is no preference.
void apply(guint32 scheme) {
  GtkSettings* gs = gtk_settings_get_default();
  if (gs == nullptr) return;
  gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : g_gtk_default;
  log().debug("desktop color-scheme {}: prefer dark {}", scheme, dark != FALSE);
  g_object_set(gs, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_signal(GDBusProxy*, const char*, const char* signal, GVariant* params, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
    if (auto scheme = scheme_of(value)) apply(*scheme);
  }
  g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (reply == nullptr) {
    // Portals older than version 2 only have Read.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
        g_strcmp0(static_cast<const char*>(method), "ReadOne") == 0) {
      g_clear_error(&error);
      g_dbus_proxy_call(G_DBUS_PROXY(source), "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE,
                        -1, nullptr, on_read, const_cast<char*>("Read"));
      return;
    }
    log().debug("no desktop color-scheme from the settings portal: {}", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  if (auto scheme = scheme_of(value)) apply(*scheme);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (proxy == nullptr) {
    log().debug("no session bus for the settings portal: {}", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  // The proxy lives as long as the process: it carries the change signal.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);
  g_dbus_proxy_call(proxy, "ReadOne", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                    on_read, const_cast<char*>("ReadOne"));
}

}  // namespace

void follow_desktop_color_scheme() {
  // Without a bus address GLib would autolaunch a bus daemon that outlives the app.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  g_autofree char* socket = runtime != nullptr ? g_build_filename(runtime, "bus", nullptr) : nullptr;
  if ((address == nullptr || *address == '\0') && (socket == nullptr || !g_file_test(socket, G_FILE_TEST_EXISTS))) {
    log().debug("no session bus: the desktop color-scheme is not followed");
    return;
  }
  if (GtkSettings* gs = gtk_settings_get_default())
    g_object_get(gs, "gtk-application-prefer-dark-theme", &g_gtk_default, nullptr);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                           kPortalPath, kSettingsInterface, nullptr, on_proxy, nullptr);
}

}  // namespace quobe::shell
