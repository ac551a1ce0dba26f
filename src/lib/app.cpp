/*
 * Quitting takes two steps: an exit request only notifies the page, and confirm_quit later ends
 * the process.
 */
#include "lib/app.hpp"

#include "lib/vault_guard.hpp"
#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {

bool on_exit_requested(AppHandle& app) {
  emit_quit_requested(app);
  return false;
}

void confirm_quit(AppHandle& app, AppState& state) {
  if (QUIT_IN_PROGRESS.exchange(true)) {
    logging::get("app").debug("confirm_quit ignored — already quitting");
    return;
  }
  lock_vault(app, state, "quitting", TellPage::No);
  logging::get("app").info("application exit confirmed");
  app.request_exit(0);
  // request_exit only raises another exit request, which on_exit_requested refuses, so this call
  // ends the process.
  app.end_process(0);
}

}  // namespace quobe
