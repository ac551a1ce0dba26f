#pragma once
// The one shared application state, created in run() and reached by every command.
#include <memory>
#include <optional>

#include "base/locked.hpp"
#include "clipboard/clipboard.hpp"
#include "unlock_limiter/unlock_limiter.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {

struct AppState {
  std::shared_ptr<Locked<ClipboardHistory>> clipboard_history;
  std::shared_ptr<Locked<bool>> clipboard_filter_enabled;
  std::shared_ptr<Locked<std::optional<VaultSession>>> vault_session;
  std::shared_ptr<Locked<UnlockRateLimiter>> unlock_limiter;
};

// A fresh state: empty history of 15, filter on, vault locked, no failures recorded.
AppState make_app_state();

}  // namespace quobe
