#include "lib/run.hpp"

#include "lib/app_state.hpp"
#include "lib/setup.hpp"
#include "lib/shell_api.hpp"
#include "logging/logging.hpp"
#include "menu/menu.hpp"

namespace quobe {

void run() {
  logging::init();
  AppState state = make_app_state();
  ShellSetup shell{std::move(state), setup_step, menu::handle_menu_event};
  run_shell(std::move(shell));
}

}  // namespace quobe
