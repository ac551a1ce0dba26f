#pragma once
// The GTK 3 + WebKitGTK window shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "lib/run.hpp"

namespace quobe::shell {

inline constexpr const char* kBridgeWorld = "quobe-bridge";
inline constexpr const char* kBridgeHandler = "quobe";
inline constexpr const char* kScheme = "app";
inline constexpr const char* kStartUrl = "app://main/index.html";
// The page's listener for the window's own close button.
inline constexpr std::string_view kEventCloseRequested = "shell-close-requested";

// One per process; owns the window and implements what the core asks of the desktop.
class Shell final : public AppHandle {
 public:
  explicit Shell(ShellSetup setup);

  std::shared_ptr<Window> get_window(std::string_view label) override;
  bool emit(std::string_view event, std::string_view payload_json) override;
  void request_exit(int code) override;
  [[noreturn]] void end_process(int code) override;
  Status open_url(std::string_view url) override;
  Status write_clipboard_text(std::string_view text, bool secret) override;
  Status set_menu(const std::vector<Submenu>& menu) override;
  std::optional<Image> default_window_icon() override;
  Status create_tray(TraySpec spec) override;
  Status register_hotkey(const KeyCombo& combo, std::function<void(const HotkeyEvent&)> handler) override;
  Status watch_fd(int fd, std::function<void()> on_readable) override;
  void run_later(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool clear_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) override;
  void watch_session(SessionWatch watch) override;
  void delay_sleep(bool hold) override;
  std::optional<std::uint64_t> idle_ms() override;
  bool wayland_session() override;
  void bind_desktop_shortcut(const DesktopShortcut& shortcut, std::function<void(const HotkeyEvent&)> on_event,
                             std::function<void(const DesktopShortcutOutcome&)> done) override;

  AppState& state() { return setup_.state; }
  ShellSetup& setup() { return setup_; }
  // What the page's platform commands keep, with this shell's update checker.
  Platform& platform() { return platform_; }
  GtkWidget* window_widget() const { return window_.load(); }
  WebKitWebView* web_view() const { return view_; }
  bool automation() const { return automation_; }
  TraySpec* tray() const { return tray_.get(); }

  // Creates the main window and its page; fatal on failure.
  void create_main_window();
  void on_menu_item(std::string_view id);
  // The time of the last desktop-wide key press, for focus requests made in answer to it.
  void note_user_time(std::uint32_t time) { user_time_ = time; }
  // Hands out that time once: a later request without a key press of its own must not
  // borrow it.
  std::uint32_t take_user_time() { return std::exchange(user_time_, 0); }

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

  ShellSetup setup_;
  std::unique_ptr<UpdateService> updater_;
  Platform platform_;
  WebKitWebContext* context_ = nullptr;
  // Read from any thread by get_window; written on the main loop only.
  std::atomic<GtkWidget*> window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<TraySpec> tray_;
  std::uint32_t user_time_ = 0;
  bool automation_ = false;
};

Shell& instance();

// Builds the application and runs its event loop; never returns. Fatal problems end the
// process with status 101.
[[noreturn]] void run_shell(ShellSetup setup);

// The update checker behind the page's update commands.
std::unique_ptr<UpdateService> make_updater(Shell& shell);

// Runs fn on the main loop: at once when already there, otherwise posted.
void on_main_thread(std::function<void()> fn);

// The session's screen locker, the system's sleep and the desktop's idle time, over D-Bus
// and the X server (session_watch.cpp). Main loop only.
void watch_desktop_session(SessionWatch watch);
void hold_sleep_delay(bool hold);
std::optional<std::uint64_t> desktop_idle_ms();

// Loads the compiled-in application icons as every window's default icon.
void set_default_icons();

// Installs the app:// scheme serving the compiled-in page.
void register_app_scheme(WebKitWebContext* context);
// Installs the bridge script and its message handler on a view's content manager.
void install_bridge(WebKitUserContentManager* manager, Shell& shell);
// The summon benchmark's probe (automation builds, when asked for; nothing otherwise).
void install_summon_probe(WebKitUserContentManager* manager);
// Reads the desktop's light/dark preference from the settings portal and keeps GTK's
// prefer-dark setting, which the web view follows, in step with it.
void follow_desktop_color_scheme();
// Keeps the web view's caret from blinking; call before the view exists.
void steady_caret();
// Whether a URL belongs to the app's own page.
bool is_app_url(std::string_view url);

}  // namespace quobe::shell
