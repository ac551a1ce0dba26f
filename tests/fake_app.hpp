#pragma once
// A recording stand-in for the desktop: window calls, events, links and clipboard writes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_support.hpp"
#include "crypto/crypto.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/window.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"

namespace quobe::test {

// Thrown by end_process so a test can observe the end of the process.
struct ProcessEnded {
  int code;
};

struct FakeApp final : AppHandle {
  struct FakeWindow final : Window {
    FakeApp& app;
    explicit FakeWindow(FakeApp& a) : app(a) {}
    std::optional<bool> is_visible() override { return app.visible; }
    void unminimize() override { app.calls.push_back("unminimize"), app.minimized = false; }
    void minimize() override { app.calls.push_back("minimize"), app.minimized = true; }
    void show() override { app.calls.push_back("show"), app.visible = true; }
    void hide() override { app.calls.push_back("hide"), app.visible = false; }
    void set_focus() override { app.calls.push_back("focus"); }
    void set_background_color(std::uint8_t, std::uint8_t, std::uint8_t) override { app.calls.push_back("background"); }
  };

  bool has_window = true;
  std::optional<bool> visible = true;
  bool minimized = false;
  std::vector<std::string> calls;
  std::vector<std::string> events;
  std::vector<std::string> opened_urls;
  std::vector<std::string> clipboard_writes;
  bool last_write_secret = false;
  std::optional<std::string> clipboard_error;
  int exit_requests = 0;
  // Desktop integration: what was installed, and failures to inject.
  std::optional<std::vector<Submenu>> menu;
  std::optional<std::string> menu_error;
  std::optional<Image> window_icon = Image{2, 1, std::vector<std::uint8_t>(8, 0xff)};
  std::optional<TraySpec> tray;
  std::optional<std::string> tray_error;
  std::optional<KeyCombo> hotkey;
  std::function<void(const HotkeyEvent&)> hotkey_handler;
  std::optional<std::string> hotkey_error;
  // Timers wait here, in the order they were set, until a test runs them.
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  std::vector<Timer> timers;
  // The clipboard as the vault guard sees it: whether our last write is still there.
  bool clipboard_still_ours = true;
  int clipboard_clears = 0;
  std::optional<SessionWatch> session_watch;
  std::vector<bool> sleep_delays;  // every delay_sleep call
  std::optional<std::uint64_t> idle;
  // The desktop's shortcut service: a Wayland session and what the service answers.
  bool wayland = false;
  DesktopShortcutOutcome desktop_outcome;
  std::optional<DesktopShortcut> desktop_shortcut;
  std::function<void(const HotkeyEvent&)> desktop_handler;

  std::shared_ptr<Window> get_window(std::string_view label) override {
    if (!has_window || label != "main") return nullptr;
    return std::make_shared<FakeWindow>(*this);
  }
  bool emit(std::string_view event, std::string_view) override {
    events.emplace_back(event);
    return true;
  }
  void request_exit(int) override { ++exit_requests; }
  [[noreturn]] void end_process(int code) override { throw ProcessEnded{code}; }
  Status open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return {};
  }
  Status write_clipboard_text(std::string_view text, bool secret) override {
    if (clipboard_error) return make_error(*clipboard_error);
    clipboard_writes.emplace_back(text);
    last_write_secret = secret;
    clipboard_still_ours = true;
    return {};
  }
  Status set_menu(const std::vector<Submenu>& m) override {
    if (menu_error) return make_error(*menu_error);
    menu = m;
    return {};
  }
  std::optional<Image> default_window_icon() override { return window_icon; }
  Status create_tray(TraySpec spec) override {
    if (tray_error) return make_error(*tray_error);
    tray = std::move(spec);
    return {};
  }
  bool wayland_session() override { return wayland; }
  void bind_desktop_shortcut(const DesktopShortcut& shortcut, std::function<void(const HotkeyEvent&)> on_event,
                             std::function<void(const DesktopShortcutOutcome&)> done) override {
    desktop_shortcut = shortcut;
    if (desktop_outcome.kind == DesktopShortcutOutcome::Kind::Bound) desktop_handler = std::move(on_event);
    done(desktop_outcome);
  }
  Status register_hotkey(const KeyCombo& combo, std::function<void(const HotkeyEvent&)> handler) override {
    if (hotkey_error) return make_error(*hotkey_error);
    hotkey = combo;
    hotkey_handler = std::move(handler);
    return {};
  }
  void run_later(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers.push_back({delay, std::move(fn)});
  }
  bool clear_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) override {
    if (!clipboard_still_ours || clipboard_writes.empty()) return false;
    const std::string& last = clipboard_writes.back();
    if (crypto::sha256(crypto::as_bytes(last)) != sha256) return false;
    clipboard_still_ours = false;
    ++clipboard_clears;
    return true;
  }
  void watch_session(SessionWatch watch) override { session_watch = std::move(watch); }
  void delay_sleep(bool hold) override { sleep_delays.push_back(hold); }
  std::optional<std::uint64_t> idle_ms() override { return idle; }
  // Runs the timers set so far (not those they set in turn); how many ran.
  std::size_t run_timers() {
    std::vector<Timer> due = std::move(timers);
    timers.clear();
    for (auto& t : due) t.fn();
    return due.size();
  }
};

// The update checker without a network: each call answers at once with the outcome set
// here (an error unless a test says otherwise), or is kept unanswered when `hold` is set.
struct FakeUpdater final : UpdateService {
  Result<Json> check_outcome = make_error("no network in tests");
  Result<Json> install_outcome = make_error("no network in tests");
  bool hold = false;
  std::vector<Done> held;
  int checks = 0;
  int installs = 0;
  void check(Done done) override {
    ++checks;
    hold ? held.push_back(std::move(done)) : done(check_outcome);
  }
  void install(Done done) override {
    ++installs;
    hold ? held.push_back(std::move(done)) : done(install_outcome);
  }
};

// A dispatcher entry point with its own state, as the page reaches it.
struct Harness {
  FakeApp app;
  AppState state = make_app_state();
  FakeUpdater updater;
  Platform platform{std::nullopt, false, &updater};
  Context ctx{app, state, &platform};

  Harness() { install_bridge_key(state); }

  // As the page calls: secrets sealed on the way in, a sealed result opened.
  std::optional<Reply> call(std::string_view name, std::string_view args = "{}") {
    const crypto::SecureString sealed = seal_args(state, name, args);
    auto reply = dispatch(name, sealed.view(), ctx);
    open_result(state, name, reply);
    return reply;
  }
  // Exactly what is given, as a page that does not seal would send it.
  std::optional<Reply> call_raw(std::string_view name, std::string_view args = "{}") {
    return dispatch(name, args, ctx);
  }
};

}  // namespace quobe::test
