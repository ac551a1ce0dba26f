// The desktop's global-shortcuts service (the XDG desktop portal's GlobalShortcuts), which
// Wayland desktops offer in place of a key grab: a session, one binding request, then an
// Activated signal per press. Every step is asynchronous, so the window never waits for
// the portal (or for the dialog a desktop may show before answering a binding).
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// The first answer may wait for the portal to start; a binding may wait for the user.
constexpr int kCallTimeoutMs = 25000;

struct Binding {
  GDBusConnection* bus = nullptr;
  DesktopShortcut shortcut;
  std::function<void(const HotkeyEvent&)> on_event;
  std::function<void(const DesktopShortcutOutcome&)> done;
  std::string session;
  guint response_sub = 0;
  bool answered = false;

  void finish(DesktopShortcutOutcome outcome) {
    if (answered) return;
    answered = true;
    if (response_sub != 0) g_dbus_connection_signal_unsubscribe(bus, response_sub);
    response_sub = 0;
    done(outcome);
  }
};

// The object path the portal gives the request made with this token: it can be known, and
// subscribed to, before the call goes out, so that a quick answer is not missed.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string unique_token(const char* what) {
  static unsigned counter = 0;
  return std::string("quobe_") + what + "_" + std::to_string(++counter);
}

// Calls a portal method that answers through a Request's Response signal.
void call_with_response(Binding* b, const char* method, GVariant* params, const std::string& token,
                        void (*on_response)(Binding*, guint32, GVariant*)) {
  struct Pending {
    Binding* b;
    void (*on_response)(Binding*, guint32, GVariant*);
  };
  auto* pending = new Pending{b, on_response};
  std::string path = request_path(b->bus, token);
  b->response_sub = g_dbus_connection_signal_subscribe(
      b->bus, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* answer, gpointer data) {
        // Copied out first: unsubscribing may free `data`.
        Pending p = *static_cast<Pending*>(data);
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(answer, "(u@a{sv})", &response, &results);
        g_dbus_connection_signal_unsubscribe(p.b->bus, p.b->response_sub);
        p.b->response_sub = 0;
        p.on_response(p.b, response, results);
        g_variant_unref(results);
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_dbus_connection_call(
      b->bus, kPortalName, kPortalPath, kShortcutsInterface, method, params, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          binding->finish({DesktopShortcutOutcome::Kind::Refused, "", error->message});
          g_clear_error(&error);
          return;
        }
        g_variant_unref(reply);
      },
      b);
}

void on_bound(Binding* b, guint32 response, GVariant* results) {
  if (response != 0) {
    b->finish({DesktopShortcutOutcome::Kind::Refused, "",
               response == 1 ? "the binding was cancelled" : "the desktop did not bind it"});
    return;
  }
  std::string trigger;
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts != nullptr) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      const char* text = nullptr;
      if (b->shortcut.id == id && g_variant_lookup(props, "trigger_description", "&s", &text) && text != nullptr) {
        trigger = text;
      }
      g_variant_unref(props);
    }
    g_variant_unref(shortcuts);
  }
  b->finish({DesktopShortcutOutcome::Kind::Bound, trigger, ""});
}

void on_session(Binding* b, guint32 response, GVariant* results) {
  const char* session = nullptr;
  if (response != 0 || !g_variant_lookup(results, "session_handle", "&s", &session) || session == nullptr) {
    b->finish({DesktopShortcutOutcome::Kind::Refused, "", "the desktop refused a shortcuts session"});
    return;
  }
  b->session = session;
  // Presses and releases of our shortcuts in this session; the binding object lives as
  // long as the process, and with it the session.
  auto on_signal = [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* params,
                      gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    const char* from = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(params, "(&o&st@a{sv})", &from, &id, &timestamp, nullptr);
    if (binding->session != from || binding->shortcut.id != id) return;
    bool pressed = std::string_view(signal) == "Activated";
    try {
      binding->on_event({pressed ? HotkeyEvent::State::Pressed : HotkeyEvent::State::Released,
                         static_cast<std::uint32_t>(timestamp)});
    } catch (const std::exception& e) {
      logging::get("shell").error("shortcut handler failed: {}", e.what());
    }
  };
  for (const char* signal : {"Activated", "Deactivated"}) {
    g_dbus_connection_signal_subscribe(b->bus, kPortalName, kShortcutsInterface, signal, kPortalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, b, nullptr);
  }

  std::string token = unique_token("bind");
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(b->shortcut.description.c_str()));
  g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                        g_variant_new_string(b->shortcut.preferred_trigger.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(sa{sv})", b->shortcut.id.c_str(), &props);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  call_with_response(b, "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session, &list, "", &options), token,
                     on_bound);
}

}  // namespace

bool Shell::wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

void Shell::bind_desktop_shortcut(const DesktopShortcut& shortcut, std::function<void(const HotkeyEvent&)> on_event,
                                  std::function<void(const DesktopShortcutOutcome&)> done) {
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus == nullptr) {
    done({DesktopShortcutOutcome::Kind::Unavailable, "", std::string("no session bus: ") + bus_error->message});
    g_clear_error(&bus_error);
    return;
  }
  // Lives as long as the process: the desktop's signals refer to it.
  auto* b = new Binding{bus, shortcut, std::move(on_event), std::move(done), "", 0, false};
  // The interface's version property tells whether this desktop's portal offers it at all.
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          binding->finish({DesktopShortcutOutcome::Kind::Unavailable, "", error->message});
          g_clear_error(&error);
          return;
        }
        g_variant_unref(reply);
        std::string token = unique_token("session");
        std::string session_token = unique_token("shortcuts");
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        call_with_response(binding, "CreateSession", g_variant_new("(a{sv})", &options), token, on_session);
      },
      b);
}

}  // namespace quobe::shell
