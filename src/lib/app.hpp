#pragma once
// Window visibility, the quit protocol and the shell's own commands.
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"

namespace quobe {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view SUMMON_SHORTCUT = "Super+Shift+Space";
inline constexpr std::string_view EVENT_QUIT_REQUESTED = "app-quit-requested";

// Un-minimises, shows and focuses the window "main"; nothing when it does not exist.
void show_main_window(AppHandle& app);
void hide_main_window(AppHandle& app);
// Asks the page to run its quit step, unless a confirmed quit is under way.
void emit_quit_requested(AppHandle& app);
// The run-event callback's answer to an exit request: always refuse (returns false,
// "do not exit") and turn it into a quit request for the page.
bool on_exit_requested(AppHandle& app);

// Locks the vault, then ends the process with status 0. A repeated call does nothing.
void confirm_quit(AppHandle& app, AppState& state);

}  // namespace quobe
