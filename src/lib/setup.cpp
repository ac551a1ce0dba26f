/*
 * Adds the ways to reach the app besides its window, logging what fails.
 */
#include "lib/setup.hpp"

#include "lib/summon.hpp"
#include "linux_tray/linux_tray.hpp"
#include "logging/logging.hpp"
#include "menu/menu.hpp"

namespace quobe {

void setup_step(AppHandle& app) {
  auto& log = logging::get("app");
  if (Status s = menu::install_app_menu(app); !s) log.warn("failed to install app menu: {}", s.error());
  // In a Wayland session success only means the request was made; the desktop's answer is handled
  // later in a callback.
  if (Status s = register_global_shortcut(app); !s) log.warn("failed to register global shortcut: {}", s.error());
  if (Status s = linux_tray::install_tray(app); !s) log.warn("failed to install system tray: {}", s.error());
}

}  // namespace quobe
