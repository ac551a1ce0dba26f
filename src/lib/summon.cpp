#include "lib/summon.hpp"

#include <memory>

#include "desktop/window.hpp"
#include "logging/logging.hpp"

namespace quobe {

bool KeyRepeatFilter::accept(const HotkeyEvent& event) {
  if (event.state == HotkeyEvent::State::Released) {
    held_ = false;
    released_once_ = true;
    last_release_ = event.time_ms;
    return false;
  }
  // Unsigned difference: right across the wrap of the 32-bit server clock.
  bool repeat =
      (held_ && event.time_ms - last_press_ < kHoldGapMs) || (released_once_ && event.time_ms == last_release_);
  held_ = true;
  last_press_ = event.time_ms;
  return !repeat;
}

void toggle_main_window(AppHandle& app) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  // Decided by visibility alone; when that cannot be told, showing is the safe answer.
  if (window->is_visible().value_or(false)) {
    hide_main_window(app);
  } else {
    show_main_window(app);
  }
}

Status register_global_shortcut(AppHandle& app) {
  Result<KeyCombo> combo = parse_shortcut(SUMMON_SHORTCUT);
  if (!combo) return make_error(combo.error());
  auto filter = std::make_shared<KeyRepeatFilter>();
  Status grabbed = app.register_hotkey(*combo, [&app, filter](const HotkeyEvent& event) {
    if (filter->accept(event)) toggle_main_window(app);
  });
  if (!grabbed) return grabbed;
  logging::get("app").info("registered global shortcut {}", SUMMON_SHORTCUT);
  return {};
}

}  // namespace quobe
