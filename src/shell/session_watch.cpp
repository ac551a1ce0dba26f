// What the desktop tells us for the vault's automatic lock:
// - the screen locker's ActiveChanged(true) on the session bus, from either of the two
//   names screen lockers publish;
// - logind on the system bus: Lock of our own session, and PrepareForSleep(true), which
//   waits for us as long as we hold a "delay" inhibitor (a file descriptor we close once
//   the vault is locked);
// - the idle time: from the compositor's idle monitor where one is on the session bus
//   (it also sees input that never reaches the X server), otherwise from the X server's
//   screen-saver extension.
// Nothing here polls: the buses deliver signals, and the idle time is read only when the
// core's idle check comes due. A bus or a service that is missing leaves a debug line.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

// Xlib's macros come last; the one that clashes with our names goes at once.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#undef Status

namespace quobe::shell {
namespace {

constexpr const char* kScreenSaverNames[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Manager = "org.freedesktop.login1.Manager";
constexpr const char* kLogin1Session = "org.freedesktop.login1.Session";
constexpr const char* kIdleMonitor = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdleMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr gint kIdleCallTimeoutMs = 1000;

struct Watcher {
  SessionWatch watch;
  bool started = false;
  GDBusConnection* session_bus = nullptr;
  GDBusConnection* system_bus = nullptr;
  bool idle_monitor_present = false;
  // The sleep delay: what the core wants, and the inhibitor's descriptor while held.
  bool hold_wanted = false;
  bool inhibit_pending = false;
  int inhibit_fd = -1;
  // The X server's screen-saver extension, once asked for.
  bool xss_checked = false;
  bool xss_present = false;
};

Watcher& watcher() {
  static Watcher w;
  return w;
}

spdlog::logger& log() {
  return logging::get("session_watch");
}

void on_screensaver_active(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer name) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(params, "(b)", &active);
  log().debug("{}: ActiveChanged({})", static_cast<const char*>(name), active != FALSE);
  if (active && watcher().watch.screen_locked) watcher().watch.screen_locked(static_cast<const char*>(name));
}

void note_missing_name(GDBusConnection* bus, const char* name, const char* which) {
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* label = static_cast<char*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        gboolean has = FALSE;
        if (reply != nullptr) {
          g_variant_get(reply, "(b)", &has);
          g_variant_unref(reply);
        }
        if (!has) log().debug("no {} on the bus for now", label);
        g_free(label);
      },
      g_strdup_printf("%s (%s)", name, which));
}

void on_session_bus(GObject*, GAsyncResult* res, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (bus == nullptr) {
    log().debug("no session bus: the screen locker is not heard ({})", error->message);
    g_clear_error(&error);
    return;
  }
  Watcher& w = watcher();
  w.session_bus = bus;
  for (const char* name : kScreenSaverNames) {
    g_dbus_connection_signal_subscribe(bus, name, name, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_screensaver_active, const_cast<char*>(name), nullptr);
    note_missing_name(bus, name, "screen locker");
  }
  g_bus_watch_name_on_connection(
      bus, kIdleMonitor, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer) { watcher().idle_monitor_present = true; },
      [](GDBusConnection*, const char*, gpointer) { watcher().idle_monitor_present = false; }, nullptr, nullptr);
}

void on_session_lock(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer) {
  log().debug("login1: Lock of our session");
  if (watcher().watch.screen_locked) watcher().watch.screen_locked("login1");
}

void on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                          gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = FALSE;
  g_variant_get(params, "(b)", &starting);
  log().debug("login1: PrepareForSleep({})", starting != FALSE);
  if (starting && watcher().watch.preparing_for_sleep) watcher().watch.preparing_for_sleep();
}

void on_own_session(GObject* source, GAsyncResult* res, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply == nullptr) {
    log().debug("login1 does not name our session; its Lock is not heard ({})", error->message);
    g_clear_error(&error);
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  log().debug("our login1 session is {}", path);
  g_dbus_connection_signal_subscribe(watcher().system_bus, kLogin1, kLogin1Session, "Lock", path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_session_lock, nullptr, nullptr);
  g_variant_unref(reply);
}

void sync_inhibitor();

void on_inhibited(GObject* source, GAsyncResult* res, gpointer) {
  Watcher& w = watcher();
  w.inhibit_pending = false;
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, res, &error);
  if (reply == nullptr) {
    log().debug("login1 gave no sleep delay: {}", error->message);
    g_clear_error(&error);
    return;
  }
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  g_variant_unref(reply);
  int fd = fds != nullptr ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    log().debug("login1's sleep delay came without a descriptor");
    return;
  }
  w.inhibit_fd = fd;
  log().debug("holding a sleep delay");
  sync_inhibitor();  // the vault may have locked while we waited
}

// Takes or lets go of the inhibitor so that it matches what the core wants.
void sync_inhibitor() {
  Watcher& w = watcher();
  if (!w.hold_wanted && w.inhibit_fd >= 0) {
    ::close(w.inhibit_fd);
    w.inhibit_fd = -1;
    log().debug("sleep delay released");
  }
  if (w.hold_wanted && w.inhibit_fd < 0 && !w.inhibit_pending && w.system_bus != nullptr) {
    w.inhibit_pending = true;
    g_dbus_connection_call_with_unix_fd_list(
        w.system_bus, kLogin1, kLogin1Path, kLogin1Manager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Tovrin Quobe", "Locking the secrets vault", "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, on_inhibited, nullptr);
  }
}

void on_system_bus(GObject*, GAsyncResult* res, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (bus == nullptr) {
    log().debug("no system bus: screen lock and sleep are not heard from login1 ({})", error->message);
    g_clear_error(&error);
    return;
  }
  Watcher& w = watcher();
  w.system_bus = bus;
  note_missing_name(bus, kLogin1, "login manager");
  g_dbus_connection_signal_subscribe(bus, kLogin1, kLogin1Manager, "PrepareForSleep", kLogin1Path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, nullptr, nullptr);
  const char* id = std::getenv("XDG_SESSION_ID");
  g_dbus_connection_call(bus, kLogin1, kLogin1Path, kLogin1Manager, "GetSession",
                         g_variant_new("(s)", id != nullptr && *id != '\0' ? id : "auto"), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_own_session, nullptr);
  sync_inhibitor();  // an unlock may have come first
}

std::optional<std::uint64_t> idle_from_monitor() {
  Watcher& w = watcher();
  if (!w.idle_monitor_present || w.session_bus == nullptr) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(w.session_bus, kIdleMonitor, kIdleMonitorPath, kIdleMonitor, "GetIdletime", nullptr,
                                  G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NONE, kIdleCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    log().debug("the idle monitor did not answer: {}", error->message);
    g_clear_error(&error);
    return std::nullopt;
  }
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  return ms;
}

std::optional<std::uint64_t> idle_from_x_server() {
  Watcher& w = watcher();
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  if (!w.xss_checked) {
    w.xss_checked = true;
    int event_base = 0, error_base = 0;
    w.xss_present = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
    if (!w.xss_present) log().debug("the X server has no screen-saver extension: no idle time from it");
  }
  if (!w.xss_present) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<std::uint64_t> idle;
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) idle = info->idle;
  XFree(info);
  return idle;
}

}  // namespace

void watch_desktop_session(SessionWatch watch) {
  Watcher& w = watcher();
  if (w.started) return;
  w.started = true;
  w.watch = std::move(watch);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, nullptr);
}

void hold_sleep_delay(bool hold) {
  watcher().hold_wanted = hold;
  sync_inhibitor();
}

std::optional<std::uint64_t> desktop_idle_ms() {
  if (auto ms = idle_from_monitor()) return ms;
  return idle_from_x_server();
}

}  // namespace quobe::shell
