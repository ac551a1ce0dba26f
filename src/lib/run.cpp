/*
 * Brings the process up in a fixed order, then gives control to the window shell for good. The
 * logger comes first so that later steps can report, and a clipboard monitor that cannot start
 * ends the process before the shell runs.
 */
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "crypto/secure_memory.hpp"
#include "lib/notes_events.hpp"
#include "lib/setup.hpp"
#include "lib/vault_guard.hpp"
#include "logging/logging.hpp"
#include "menu/menu.hpp"

namespace quobe {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit runs no destructors or exit handlers, so the log has to be flushed here.
  logging::flush();
  std::_Exit(101);
}

}  // namespace

void run(const ShellEntry& shell, CommandLine command_line) {
  logging::init();
  // Before anything holds a secret.
  crypto::harden_process(shell.allow_debugger);
  AppState state = make_app_state();
  // The monitor starts before any window exists and runs until the process ends.
  if (Status s =
          start_clipboard_monitor(state.clipboard_history, state.clipboard_filter_enabled, shell.open_clipboard_reader);
      !s) {
    fatal(s.error());
  }
  // Copies state now, because it is moved into ShellSetup below.
  auto setup = [state](AppHandle& app) mutable {
    setup_step(app);
    start_notes_watch(app, state.notes_watch);
    start_auto_lock(app, state);
  };
  shell.run_shell(ShellSetup{std::move(state), std::move(setup), menu::handle_menu_event, command_line});
  fatal("the window shell's event loop ended");
}

}  // namespace quobe
