/*
 * Describes the tray icon and routes what the user does with it to the main window. install_tray()
 * hands over a spec whose two callbacks lead back to the handlers here. The ids set in tray_menu()
 * are the ones handle_tray_menu_event() compares with, so the two must change together.
 */
#include "linux_tray/linux_tray.hpp"

#include <utility>

#include "desktop/window.hpp"
#include "logging/logging.hpp"

namespace quobe::linux_tray {

std::vector<MenuEntry> tray_menu() {
  std::vector<MenuEntry> items;
  for (auto [id, label] : {std::pair{"tray_show", "Show Tovrin Quobe"}, std::pair{"tray_hide", "Hide Window"},
                           std::pair{"tray_quit", "Quit"}}) {
    MenuEntry e;
    e.id = id;
    e.label = label;
    items.push_back(std::move(e));
  }
  return items;
}

void handle_icon_event(AppHandle& app, const TrayIconEvent& event) {
  // A press carries another state and is passed over, so one click shows the window once.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up) {
    show_main_window(app);
  }
}

void handle_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "tray_show") {
    show_main_window(app);
  } else if (id == "tray_hide") {
    hide_main_window(app);
  } else if (id == "tray_quit") {
    emit_quit_requested(app);
  }
}

Status install_tray(AppHandle& app) {
  std::optional<Image> icon = app.default_window_icon();
  if (!icon) {
    logging::get("linux_tray").warn("no window icon available for system tray");
    return {};
  }
  TraySpec spec;
  spec.id = TRAY_ID;
  spec.icon = std::move(*icon);
  spec.tooltip = TRAY_TOOLTIP;
  spec.menu = tray_menu();
  // Both callbacks hold a reference to app, which must therefore outlive the tray.
  spec.on_icon_event = [&app](const TrayIconEvent& e) { handle_icon_event(app, e); };
  spec.on_menu_event = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
  return app.create_tray(std::move(spec));
}

}  // namespace quobe::linux_tray
