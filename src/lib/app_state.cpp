#include "lib/app_state.hpp"

namespace quobe {

AppState make_app_state() {
  AppState s;
  s.clipboard_history = std::make_shared<Locked<ClipboardHistory>>();
  s.clipboard_filter_enabled = std::make_shared<Locked<bool>>(std::in_place, true);
  s.vault_session = std::make_shared<Locked<std::optional<VaultSession>>>();
  s.unlock_limiter = std::make_shared<Locked<UnlockRateLimiter>>();
  return s;
}

}  // namespace quobe
