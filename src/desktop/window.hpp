#pragma once
// The desktop operations the menu, the tray, the summon key and the quit flow share: the
// main window looked up by its label at the moment of use, and the quit request.
#include <atomic>
#include <string_view>

#include "desktop/app_handle.hpp"

namespace quobe {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view EVENT_QUIT_REQUESTED = "app-quit-requested";

// Set once by the first confirmed quit, never cleared; from then on nothing asks the page
// to quit again.
inline std::atomic<bool> QUIT_IN_PROGRESS{false};

// Un-minimises, shows and focuses the window "main"; nothing when it does not exist.
void show_main_window(AppHandle& app);
void hide_main_window(AppHandle& app);
// Asks the page to run its quit step, unless a confirmed quit is under way.
void emit_quit_requested(AppHandle& app);

}  // namespace quobe
