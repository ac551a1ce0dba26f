#pragma once
// The start-up sequence. The window shell sits above the core, in the executable: it hands
// its entry points to run(), so the core library links and runs without it (tests pass
// their own).
#include <functional>
#include <string_view>

#include "clipboard/clipboard.hpp"
#include "desktop/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/command_line.hpp"

namespace quobe {

// What run() hands the shell: the state and the callbacks it calls back into the core with.
struct ShellSetup {
  AppState state;
  // Runs once, right after the main window has been created.
  std::function<void(AppHandle&)> setup;
  // Receives the id of every chosen menu item (application menu and tray).
  std::function<void(AppHandle&, std::string_view)> menu_event;
  // What the program was started with.
  CommandLine command_line;
};

// The shell's entry points.
struct ShellEntry {
  // Opens the clipboard monitor's own connection to the system clipboard.
  ClipboardReaderFactory open_clipboard_reader;
  // Builds the application and runs its event loop. Does not return; fatal problems end
  // the process with status 101.
  std::function<void(ShellSetup)> run_shell;
  // Leave the process dumpable so a debugger can attach (development builds only).
  bool allow_debugger = false;
};

// Starts the logger, keeps the process out of dumps, starts the clipboard monitor, then hands
// the state to the shell.
[[noreturn]] void run(const ShellEntry& shell, CommandLine command_line = {});

}  // namespace quobe
