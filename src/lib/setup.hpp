#pragma once
#include "desktop/app_handle.hpp"

namespace quobe {

// Runs once when the main window exists: the menu, then the summon shortcut, then the
// tray. Each failure is one warning; the rest goes on.
void setup_step(AppHandle& app);

}  // namespace quobe
