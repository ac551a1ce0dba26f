#pragma once
// The one shared application state, created in run() and reached by every command.
#include <memory>
#include <optional>

#include "base/locked.hpp"
#include "clipboard/clipboard.hpp"
#include "crypto/crypto.hpp"
#include "lib/vault_guard.hpp"
#include "lib/vault_work.hpp"
#include "notes_watch/notes_watch.hpp"
#include "unlock_limiter/unlock_limiter.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {

struct AppState {
  std::shared_ptr<Locked<ClipboardHistory>> clipboard_history;
  std::shared_ptr<Locked<bool>> clipboard_filter_enabled;
  std::shared_ptr<Locked<std::optional<VaultSession>>> vault_session;
  std::shared_ptr<Locked<UnlockRateLimiter>> unlock_limiter;
  // The derivations of unlock and set-up, and what they must not outrun.
  std::shared_ptr<VaultWork> vault_work;
  // The notes folder's watch, with the versions of the notes the page holds. Only the event
  // loop touches it (the note commands and the watch's own callbacks), so it has no lock.
  std::shared_ptr<notes_watch::NotesWatch> notes_watch;
  // The copied secret's clearing and the automatic lock (lib/vault_guard.hpp).
  std::shared_ptr<Locked<VaultGuard>> vault_guard;
  // The key the page agreed for sealing secrets on the bridge; replaced at every agreement
  // (each page load), none before the first.
  std::shared_ptr<Locked<std::optional<crypto::VaultKey>>> bridge_key;
};

// A fresh state: empty history of 15, filter on, vault locked, no failures recorded.
AppState make_app_state();

// Locks the vault: ends the open session, and any unlock or set-up still deriving its key
// will not open one. Never fails.
void end_vault_session(AppState& state);

}  // namespace quobe
