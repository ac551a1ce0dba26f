#pragma once
// The desktop-wide summon shortcut: telling a physical press from the window system's
// auto-repeat, and toggling the main window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// The summon action as the desktop's global-shortcuts service is asked to bind it.
inline constexpr std::string_view SUMMON_ID = "summon";
inline constexpr std::string_view SUMMON_PREFERRED_TRIGGER = "LOGO+SHIFT+space";
// Tells the page that the label or the notice below changed.
inline constexpr std::string_view EVENT_SUMMON_CHANGED = "summon-changed";
// What the page is told, once, when the summon key could not be reserved.
inline constexpr std::string_view SUMMON_NOTICE =
    "Tovrin Quobe could not reserve Super+Shift+Space on this desktop. To summon it with that key, add a custom "
    "shortcut Super+Shift+Space in your desktop's keyboard settings that runs: tovrin-quobe --toggle";

// What a binding through the desktop left behind for later starts: desktops that show
// their binding dialog once per application bind again silently, and some never list
// what they bound.
struct SummonMemory {
  bool bound = false;   // the desktop accepted the binding once
  std::string trigger;  // the keys it named then
  bool notice_shown = false;
};
std::filesystem::path summon_memory_file();
// A missing or damaged file reads as nothing remembered.
SummonMemory read_summon_memory(const std::filesystem::path& file);
Status write_summon_memory(const std::filesystem::path& file, const SummonMemory& memory);

// Reserves the summon shortcut: through the desktop's global-shortcuts service in a
// Wayland session that has one, otherwise as an X11 grab; either toggles the window once
// per physical press. An X11 grab that fails is the returned error; where the key cannot
// be reserved in a way that reaches the app, the page is told once how to bind --toggle.
Status register_global_shortcut(AppHandle& app);

// The summon key as the page shows it: the desktop's own name for the trigger when it gave
// one, otherwise the default.
std::string summon_shortcut_label();
// The notice for the page, once; later calls give nothing.
std::optional<std::string> take_summon_notice();

}  // namespace quobe
