#pragma once
// The unlocked vault: secrets and the vault key, kept in one shared slot.
#include <optional>

#include "lib/locked.hpp"

namespace quobe {

struct VaultSession {};

using VaultSlot = Locked<std::optional<VaultSession>>;

// Locks the vault: takes the session out of the slot, which wipes it. Never fails;
// a poisoned slot is left as it is.
void close_session(VaultSlot& slot);

}  // namespace quobe
