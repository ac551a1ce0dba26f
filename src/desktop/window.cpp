/*
 * Relays window and quit requests to AppHandle; callers are not told of a missing window or failed
 * emit.
 */
#include "desktop/window.hpp"

namespace quobe {

void show_main_window(AppHandle& app) {
  // Holding the shared_ptr keeps the object alive through all three calls.
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  window->unminimize();
  window->show();
  window->set_focus();
}

void hide_main_window(AppHandle& app) {
  if (auto window = app.get_window(MAIN_WINDOW)) window->hide();
}

void emit_quit_requested(AppHandle& app) {
  if (QUIT_IN_PROGRESS.load()) return;
  app.emit(EVENT_QUIT_REQUESTED, "null");
}

}  // namespace quobe
