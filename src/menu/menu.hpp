#pragma once
// The application menu: its tree (File, Edit, View, Window, Help) and what each chosen
// item does. The shell renders the tree; handle_menu_event receives every chosen id,
// the tray's included, and ignores ids it does not know.
#include <string_view>
#include <vector>

#include "desktop/app_handle.hpp"

namespace quobe::menu {

std::vector<Submenu> app_menu();

// Builds the tree and sets it as the main window's menu bar.
Status install_app_menu(AppHandle& app);
void handle_menu_event(AppHandle& app, std::string_view id);

// Sends a payload-less event to the page when the name is a valid event name, then
// brings the main window forward.
void emit_to_frontend(AppHandle& app, std::string_view event);

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

}  // namespace quobe::menu
