#include "lib/run.hpp"

#include "lib/app_state.hpp"
#include "lib/shell_api.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

void setup_step(AppHandle& app) {
  (void)app;
}

void handle_menu_event(AppHandle& app, std::string_view id) {
  (void)app;
  (void)id;
}

}  // namespace

void run() {
  logging::init();
  AppState state = make_app_state();
  ShellSetup shell{std::move(state), setup_step, handle_menu_event};
  run_shell(std::move(shell));
}

}  // namespace quobe
