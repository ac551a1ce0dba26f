#pragma once
// The desktop-wide summon shortcut: telling a physical press from the window system's
// auto-repeat, and toggling the main window.
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "desktop/shortcut.hpp"

namespace quobe {

// The X server repeats the press of a held combination (after about 660 ms, then every
// 40 ms); without detectable auto-repeat each repeat is a release and a press sharing one
// time stamp. Only the first press of a hold counts.
class KeyRepeatFilter {
 public:
  // Longest gap between two presses of one hold; past it a lost release is assumed.
  static constexpr std::uint32_t kHoldGapMs = 2000;
  // True for a new physical press; false for releases and repeats.
  bool accept(const HotkeyEvent& event);

 private:
  bool held_ = false;
  bool released_once_ = false;
  std::uint32_t last_press_ = 0;
  std::uint32_t last_release_ = 0;
};

// Hides a visible main window, otherwise un-minimises, shows and focuses it.
void toggle_main_window(AppHandle& app);
// Grabs the summon shortcut desktop-wide with a handler that toggles once per physical press.
Status register_global_shortcut(AppHandle& app);

}  // namespace quobe
