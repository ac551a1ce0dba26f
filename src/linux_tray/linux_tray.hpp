#pragma once
// The status-area icon: three items (show, hide, quit) and a left click that shows the
// window. The shell renders it; these are its data and handlers.
#include <string_view>
#include <vector>

#include "desktop/app_handle.hpp"

namespace quobe::linux_tray {

inline constexpr std::string_view TRAY_ID = "tovrin-quobe-tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Tovrin Quobe";

std::vector<MenuEntry> tray_menu();

// A left-button release shows the window; every other pointer event does nothing.
void handle_icon_event(AppHandle& app, const TrayIconEvent& event);
// Acts on the tray's own ids only.
void handle_tray_menu_event(AppHandle& app, std::string_view id);

// Builds the icon from the default window icon and registers it. Without a window icon
// there is no tray: one warning, and success.
Status install_tray(AppHandle& app);

}  // namespace quobe::linux_tray
