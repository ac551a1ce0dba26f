#include "lib/app_state.hpp"

namespace quobe {

AppState make_app_state() {
  AppState s;
  s.clipboard_history = std::make_shared<Locked<ClipboardHistory>>();
  s.clipboard_filter_enabled = std::make_shared<Locked<bool>>(std::in_place, true);
  s.vault_session = std::make_shared<Locked<std::optional<VaultSession>>>();
  s.unlock_limiter = std::make_shared<Locked<UnlockRateLimiter>>();
  s.vault_work = std::make_shared<VaultWork>();
  s.notes_watch = std::make_shared<notes_watch::NotesWatch>();
  s.vault_guard = std::make_shared<Locked<VaultGuard>>();
  s.bridge_key = std::make_shared<Locked<std::optional<crypto::VaultKey>>>();
  return s;
}

void end_vault_session(AppState& state) {
  // Before the slot is emptied: a job that opens its session after this sees the change.
  state.vault_work->generation.fetch_add(1);
  close_session(*state.vault_session);
}

}  // namespace quobe
