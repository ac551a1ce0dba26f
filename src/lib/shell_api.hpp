#pragma once
// The seam between run() and the window shell: run() hands over the state and the
// callbacks; the shell builds the window, the page and the bridge and never returns.
#include <functional>
#include <memory>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace quobe {

struct ShellSetup {
  AppState state;
  // Runs once, right after the main window has been created.
  std::function<void(AppHandle&)> setup;
  // Receives the id of every chosen menu item (application menu and tray).
  std::function<void(AppHandle&, std::string_view)> menu_event;
};

// Opens the clipboard monitor's own connection to the system clipboard.
Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader();

// Builds the application and runs its event loop. Never returns; fatal problems end the
// process with status 101.
[[noreturn]] void run_shell(ShellSetup setup);

}  // namespace quobe
