#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "clipboard/clipboard.hpp"
#include "lib/app_state.hpp"
#include "lib/setup.hpp"
#include "lib/shell_api.hpp"
#include "logging/logging.hpp"
#include "menu/menu.hpp"

namespace quobe {

void run() {
  logging::init();
  AppState state = make_app_state();
  // The monitor starts before any window exists and runs until the process ends.
  if (Status s =
          start_clipboard_monitor(state.clipboard_history, state.clipboard_filter_enabled, open_clipboard_reader);
      !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    logging::flush();
    std::_Exit(101);
  }
  ShellSetup shell{std::move(state), setup_step, menu::handle_menu_event};
  run_shell(std::move(shell));
}

}  // namespace quobe
