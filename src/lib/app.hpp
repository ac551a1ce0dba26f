#pragma once
// The quit protocol's two ends in the core: exit requests and the confirmed quit.
#include "desktop/window.hpp"
#include "lib/app_state.hpp"

namespace quobe {
// The run-event callback's answer to an exit request: always refuse (returns false,
// "do not exit") and turn it into a quit request for the page.
bool on_exit_requested(AppHandle& app);

// Locks the vault, then ends the process with status 0. A repeated call does nothing.
void confirm_quit(AppHandle& app, AppState& state);

}  // namespace quobe
