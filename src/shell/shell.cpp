#include "shell/shell.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "build_config.hpp"
#include "desktop/links.hpp"
#include "filesystem/filesystem.hpp"
#include "lib/app.hpp"
#include "lib/summon.hpp"
#include "linux_display/linux_display.hpp"
#include "logging/logging.hpp"
#include "shell/x11_clipboard.hpp"

// After our own headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>
#undef Status

extern "C" GResource* quobe_assets_get_resource(void);

namespace quobe::shell {
namespace {

Shell* g_shell = nullptr;
constexpr auto kClipboardHandOverLimit = std::chrono::milliseconds(1500);

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  logging::flush();
  std::fflush(stdout);
  std::_Exit(101);
}

class MainWindow final : public Window {
 public:
  explicit MainWindow(Shell& shell) : shell_(shell) {}

  std::optional<bool> is_visible() override {
    if (!g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    GtkWidget* w = shell_.window_widget();
    if (w == nullptr) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(w);
    bool iconified = gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return gtk_widget_get_visible(w) && !iconified;
  }
  void unminimize() override {
    act([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  void minimize() override {
    act([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  void show() override {
    act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void hide() override {
    act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void set_focus() override {
    act([](GtkWindow* w) {
      // A request made in answer to the summon key has no GTK event of its own; the key's
      // time stamp keeps focus-stealing prevention from refusing it. A summon that came by
      // the bus (the desktop's shortcut service, --toggle) has no X event at all: the X
      // server's current time stands for it, since a window manager (XWayland's too) treats
      // an activation stamped 0 as one the user did not ask for.
      guint32 time = gtk_get_current_event_time();
      if (time == GDK_CURRENT_TIME) time = instance().take_user_time();
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      if (time == GDK_CURRENT_TIME && gw != nullptr && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
      gtk_window_present_with_time(w, time);
      if (gw != nullptr) gdk_window_focus(gw, time);
    });
  }
  void set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b) override {
    act([r, g, b](GtkWindow* w) {
      GdkRGBA rgba{r / 255.0, g / 255.0, b / 255.0, 1.0};
      if (WebKitWebView* v = instance().web_view()) webkit_web_view_set_background_color(v, &rgba);
      static GtkCssProvider* css = [w] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(w)), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
      }();
      // The menu bar sits on this background whatever the desktop's GTK theme: its labels
      // take the page's own text colour for that background.
      bool dark = r * 299 + g * 587 + b * 114 < 128 * 1000;
      char* rule =
          g_strdup_printf("window, #main-box { background-color: rgb(%d,%d,%d); } menubar > menuitem { color: %s; }", r,
                          g, b, dark ? "#f3f4f6" : "#111827");
      gtk_css_provider_load_from_data(css, rule, -1, nullptr);
      g_free(rule);
    });
  }

 private:
  template <class F>
  void act(F f) {
    on_main_thread([f] {
      if (GtkWidget* w = instance().window_widget()) f(GTK_WINDOW(w));
    });
  }
  Shell& shell_;
};

struct AppContext {
  GResource* assets = nullptr;
};

// Loads the compiled-in assets on a thread with an 8 MiB stack, as the start-up asks.
AppContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  AppContext ctx;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        auto* c = static_cast<AppContext*>(out);
        c->assets = quobe_assets_get_resource();
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (ctx.assets == nullptr) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::_Exit(101);
  }
  return ctx;
}

// Automation needs both the build option and the explicit opt-in at run time.
bool automation_opted_in() {
#ifdef QUOBE_AUTOMATION
  const char* opt_in = std::getenv("TOVRIN_QUOBE_AUTOMATION");
  return opt_in != nullptr && std::strcmp(opt_in, "1") == 0;
#else
  return false;
#endif
}

// A test build may shorten the idle lock's delay to seconds; never a release build.
std::optional<std::uint64_t> automation_idle_limit_ms() {
  if (!automation_opted_in()) return std::nullopt;
  const char* value = std::getenv("TOVRIN_QUOBE_IDLE_LOCK_SECONDS");
  if (value == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long long seconds = std::strtoull(value, &end, 10);
  if (end == value || *end != '\0' || seconds > 86400) return std::nullopt;
  return seconds * 1000;
}

// One copy per user session. The application id is claimed on the session bus; when
// another copy already holds it, that copy is asked to show its window (or, for --toggle,
// to show or hide it) and this process ends with status 0. Without a session bus every copy
// counts as the first, and the lock on the data directory keeps the second one out. The
// loop stays gtk_main: the application object only answers the bus, whose calls the
// default main context carries.
void claim_single_instance(bool toggle) {
  GtkApplication* app = gtk_application_new(build::kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                     if (g_shell != nullptr) show_main_window(*g_shell);
                   }),
                   nullptr);
  GSimpleAction* toggle_action = g_simple_action_new("toggle", nullptr);
  g_signal_connect(toggle_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                     if (g_shell != nullptr) toggle_main_window(*g_shell);
                   }),
                   nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(toggle_action));
  g_object_unref(toggle_action);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    logging::get("shell").warn("could not claim the application id on the session bus: {}", error->message);
    g_clear_error(&error);
    return;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) return;  // the object lives as long as the process

  if (toggle) {
    g_action_group_activate_action(G_ACTION_GROUP(app), "toggle", nullptr);
  } else {
    g_application_activate(G_APPLICATION(app));
  }
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (toggle) {
    logging::get("shell").info("{} is already running: its window was asked to show or hide", build::kProductName);
  } else {
    logging::get("shell").info("{} is already running: its window was brought forward", build::kProductName);
  }
  logging::flush();
  std::fflush(stdout);
  std::_Exit(0);
}

// Holds the data directory for the life of the process, whatever bus or session the
// process belongs to; a copy that cannot take it has written nothing and ends here.
void hold_data_dir() {
  Result<int> lock = filesystem::lock_data_dir();
  if (lock) return;  // the descriptor stays open until the process ends
  logging::get("shell").error("{}", lock.error());
  fatal(std::string(build::kProductName) + " cannot start: " + lock.error());
}

}  // namespace

Shell& instance() {
  return *g_shell;
}

void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_app_url(std::string_view url) {
  return url.rfind("app://main/", 0) == 0;
}

Shell::Shell(ShellSetup setup) : setup_(std::move(setup)), updater_(make_updater(*this)) {
  platform_.updater = updater_.get();
}

std::shared_ptr<Window> Shell::get_window(std::string_view label) {
  if (label != MAIN_WINDOW || window_.load() == nullptr) return nullptr;
  return std::make_shared<MainWindow>(*this);
}

bool Shell::emit(std::string_view event, std::string_view payload_json) {
  std::string name(event), payload(payload_json);
  on_main_thread([name, payload] {
    WebKitWebView* view = instance().web_view();
    if (view == nullptr) return;
    // Runs in the bridge's world so that only the app's own document hears events.
    // The bridge script's own sender: the document's members may be shadowed by then.
    static const char kBody[] =
        "if (location.protocol !== 'app:' || typeof quobeEmit !== 'function') return;"
        "quobeEmit(name, payload);";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_dict_end(&dict), kBridgeWorld, nullptr,
                                                   nullptr, nullptr, nullptr);
  });
  return true;
}

void Shell::request_exit(int code) {
  (void)code;
  // Every exit request goes through the run-event callback, which refuses it.
  on_exit_requested(*this);
}

void Shell::end_process(int code) {
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // A clipboard manager may take over the text we own; a slow one does not hold up the exit.
  try {
    std::thread([code] {
      std::this_thread::sleep_for(kClipboardHandOverLimit);
      std::_Exit(code);
    }).detach();
    store_clipboard_for_manager();
  } catch (const std::system_error&) {
  }
  std::_Exit(code);
}

Status Shell::open_url(std::string_view url) {
  GError* error = nullptr;
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

Status Shell::write_clipboard_text(std::string_view text, bool secret) {
  return write_gtk_clipboard_text(text, secret);
}

Status Shell::watch_fd(int fd, std::function<void()> on_readable) {
  auto* boxed = new std::function<void()>(std::move(on_readable));
  const guint id = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  if (id == 0) return make_error("the event loop refused the descriptor");
  return {};
}

void Shell::run_later(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool Shell::clear_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) {
  return clear_gtk_clipboard_if_holds(sha256);
}

void Shell::watch_session(SessionWatch watch) {
  watch_desktop_session(std::move(watch));
}

void Shell::delay_sleep(bool hold) {
  on_main_thread([hold] { hold_sleep_delay(hold); });
}

std::optional<std::uint64_t> Shell::idle_ms() {
  return desktop_idle_ms();
}

void Shell::on_menu_item(std::string_view id) {
  if (setup_.menu_event) setup_.menu_event(*this, id);
}

gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  // The page decides what the close button does; the shell never closes the window itself.
  static_cast<Shell*>(self)->emit(kEventCloseRequested, "null");
  return TRUE;
}

void Shell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  shell->box_ = nullptr;
  shell->menubar_ = nullptr;
  // With its last window gone the loop would end on its own: that is an exit request.
  on_exit_requested(*shell);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string_view url = uri != nullptr ? uri : "";
  // The page is one document: a link or form in a note must not replace it with another of
  // the app's own files (the page would be gone, and the bridge with it). Its reload stays.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url == kStartUrl) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (by_user && is_external_url(url)) {
    if (Status s = static_cast<Shell*>(self)->open_url(url); !s) {
      logging::get("shell").warn("could not open link externally: {}", s.error());
    }
  } else {
    logging::get("shell").debug("navigation refused: {}", url);
  }
  return TRUE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, build::kProductName);
  webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor, build::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                     return static_cast<Shell*>(s)->web_view();
                   }),
                   self);
}

void Shell::create_main_window() {
  steady_caret();

  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context_);
  automation_ = automation_opted_in();
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(manager, *this);
  install_summon_probe(manager);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page uses none of these; off, they cannot be reached from it at all.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager,
                                       "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  if (view_ == nullptr) fatal("Failed to setup app: the web view could not be created");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Under automation the driver closes the view when its session ends.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (GtkWidget* w = instance().window_widget()) gtk_widget_destroy(w);
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) fatal("Failed to setup app: the main window could not be created");
  gtk_window_set_title(GTK_WINDOW(window), build::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 640);
  GdkGeometry hints{};
  hints.min_width = 960;
  hints.min_height = 520;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box_, "main-box");
  gtk_container_add(GTK_CONTAINER(window), box_);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  window_ = window;
  get_window(MAIN_WINDOW)->set_background_color(0x0D, 0x0D, 0x10);

  webkit_web_view_load_uri(view_, kStartUrl);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Only now: the portal's bus connection is made on a GIO worker thread, which registers
  // GIO types as it goes; a WebKit class being initialised on this thread at the same time
  // can deadlock with it inside GLib's type system (seen as a start that hung for good).
  follow_desktop_color_scheme();
}

void run_shell(ShellSetup setup) {
  // WebKit opens a remote inspector (which can script the page and its bridge world)
  // whenever these are set; only an automation run may keep them.
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string asked = value;
    if (!automation_opted_in()) {
      unsetenv(name);
      continue;
    }
    // Even a test run offers it on the loopback interface only.
    std::optional<std::string> address = linux_display::loopback_inspector_address(asked);
    if (!address) {
      logging::get("shell").warn("{}={} names no port; the inspector server stays off", name, asked);
      unsetenv(name);
    } else if (*address != asked) {
      logging::get("shell").warn("{}={} is not a loopback address; listening on {} instead", name, asked, *address);
      setenv(name, address->c_str(), 1);
    }
  }
  // WebKit's system memory-pressure monitor polls from a thread of its own and sets the web
  // process working every so often: about 20 ms of CPU a minute in an idle window, for a
  // page whose caches stay small anyway (measured by bench/app.mjs).
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  AppContext ctx = build_context();
  g_set_prgname("tovrin-quobe");
  g_set_application_name(build::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("building the application failed: cannot open the display");
  }
  claim_single_instance(setup.command_line.toggle);
  hold_data_dir();
  g_resources_register(ctx.assets);
  set_default_icons();

  static Shell the_shell(std::move(setup));
  g_shell = &the_shell;
  if (std::optional<std::uint64_t> ms = automation_idle_limit_ms()) {
    the_shell.state().vault_guard->lock()->idle_limit_override_ms = *ms;
  }
  the_shell.create_main_window();
  if (the_shell.setup().setup) the_shell.setup().setup(the_shell);
  gtk_main();
  // gtk_main only returns if something called gtk_main_quit; keep the loop alive regardless.
  for (;;) gtk_main();
}

}  // namespace quobe::shell
