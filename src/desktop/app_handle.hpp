#pragma once
// What the core asks of the desktop. The shell implements these over GTK/WebKitGTK/X11;
// unit tests use a recording fake. Window requests may come from any thread; the shell
// posts them to its event loop.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quobe {

class Window {
 public:
  virtual ~Window() = default;
  // nullopt when the question cannot be answered.
  virtual std::optional<bool> is_visible() = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
};

// A key combination in the spelling of the X keysym names: modifiers plus one key
// ("space", "F1", "n").
struct KeyCombo {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;
  bool operator==(const KeyCombo&) const = default;
};

// One entry of a native menu. Standard entries carry the platform's own label, key and
// editing behaviour on the web view.
struct MenuEntry {
  enum class Kind { Item, Separator, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  std::optional<KeyCombo> accelerator;
  // The accelerator is only shown: the key goes on to the page, which handles it itself.
  bool key_reaches_page = false;
  bool enabled = true;
};

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> entries;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Middle, Right };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(std::string_view id)> on_menu_event;
};

struct HotkeyEvent {
  enum class State { Pressed, Released };
  State state = State::Pressed;
  std::uint32_t time_ms = 0;  // the window system's event time
};

// What the desktop session reports for the vault's automatic lock, on the event loop.
struct SessionWatch {
  // The screen was locked; `source` names who said so, for the log.
  std::function<void(std::string_view source)> screen_locked;
  // The system is about to sleep; it waits while delay_sleep(true) holds it.
  std::function<void()> preparing_for_sleep;
};

// A shortcut that the desktop binds for us (the global-shortcuts service of Wayland
// desktops): the desktop picks, or lets the user pick, the actual keys.
struct DesktopShortcut {
  std::string id;
  std::string description;
  std::string preferred_trigger;  // in the service's spelling, "LOGO+SHIFT+space"
};

struct DesktopShortcutOutcome {
  enum class Kind { Unavailable, Bound, Refused };
  Kind kind = Kind::Unavailable;
  std::string trigger_description;  // the keys as the desktop names them; empty when it does not say
  std::string detail;               // why it is unavailable or refused, for the log
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or null when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Broadcasts an event to the page; false when it could not be sent.
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
  // Asks the event loop to end; this raises an exit request like any other.
  virtual void request_exit(int code) = 0;
  // Ends the process at once with this status, without static destructors.
  [[noreturn]] virtual void end_process(int code) = 0;
  // Hands an address to the desktop's default handler.
  virtual Status open_url(std::string_view url) = 0;
  // Puts text on the system clipboard; `secret` also offers the password-manager hint.
  virtual Status write_clipboard_text(std::string_view text, bool secret) = 0;

  // Shows this menu bar in the main window; chosen ids reach the menu-event handler.
  virtual Status set_menu(const std::vector<Submenu>& menu) = 0;
  // The application icon every window carries, or none.
  virtual std::optional<Image> default_window_icon() = 0;
  // Puts an icon into the desktop's status area for the life of the process. Chosen ids
  // reach spec.on_menu_event and then the menu-event handler.
  virtual Status create_tray(TraySpec spec) = 0;
  // Grabs the combination for the whole desktop; the handler sees every press (repeats
  // of a held key included) and release, on the event loop.
  virtual Status register_hotkey(const KeyCombo& combo, std::function<void(const HotkeyEvent&)> handler) = 0;

  // Calls `on_readable` on the event loop whenever `fd` has something to read, for the life
  // of the process. A desktop without an event loop of its own refuses.
  virtual Status watch_fd(int fd, std::function<void()> on_readable) {
    (void)fd, (void)on_readable;
    return make_error("no event loop to watch with");
  }
  // Runs fn on the event loop once the delay has passed. Any thread.
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Empties CLIPBOARD when it still holds our own copy of the text with this SHA-256; false
  // (nothing touched) when another application took it meanwhile or it holds another text.
  virtual bool clear_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) = 0;
  // Starts listening to the session's screen locker and the system's sleep. Services that
  // are missing are left out quietly.
  virtual void watch_session(SessionWatch watch) = 0;
  // Holds (true) or lets go of (false) a delay of the system's next sleep.
  virtual void delay_sleep(bool hold) = 0;
  // Milliseconds since the last keyboard or pointer input on the desktop; nullopt when the
  // desktop does not say.
  virtual std::optional<std::uint64_t> idle_ms() = 0;
  // Whether the desktop session is a Wayland one (the window itself may still be X11).
  virtual bool wayland_session() { return false; }
  // Asks the desktop's global-shortcuts service to bind the shortcut. `done` runs once on the
  // event loop with the outcome (Unavailable at once where there is no such service);
  // `on_event` sees every activation (Pressed) and its end (Released) after a binding.
  virtual void bind_desktop_shortcut(const DesktopShortcut& shortcut, std::function<void(const HotkeyEvent&)> on_event,
                                     std::function<void(const DesktopShortcutOutcome&)> done) {
    (void)shortcut;
    (void)on_event;
    done({DesktopShortcutOutcome::Kind::Unavailable, "", "no global-shortcuts service"});
  }
};

}  // namespace quobe
