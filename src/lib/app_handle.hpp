#pragma once
// What the core asks of the desktop. The shell implements these over GTK/WebKitGTK/X11;
// unit tests use a recording fake. Window requests may come from any thread; the shell
// posts them to its event loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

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
};

}  // namespace quobe
