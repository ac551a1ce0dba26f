#include "vault_session/vault_session.hpp"

namespace quobe {

void close_session(VaultSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) return;
  guard->reset();
}

}  // namespace quobe
