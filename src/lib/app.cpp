#include "lib/app.hpp"

#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {

void show_main_window(AppHandle& app) {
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

bool on_exit_requested(AppHandle& app) {
  emit_quit_requested(app);
  return false;
}

void confirm_quit(AppHandle& app, AppState& state) {
  if (QUIT_IN_PROGRESS.exchange(true)) {
    logging::get("app").debug("confirm_quit ignored — already quitting");
    return;
  }
  end_vault_session(state);
  logging::get("app").info("application exit confirmed");
  app.request_exit(0);
  app.end_process(0);
}

}  // namespace quobe
