#pragma once
// Memory for key material and decrypted secrets: locked into RAM (never written to swap),
// left out of core dumps, and wiped before it is released. Small blocks come from 64 KiB
// slabs kept for the life of the process; large ones are mappings of their own.
//
// Locking may fail under RLIMIT_MEMLOCK: the memory is then still left out of dumps and
// wiped, and one debug line says so.
#include <cstddef>

namespace quobe::crypto {

// `size` bytes (at least 1); throws std::bad_alloc when no memory can be mapped.
void* secure_alloc(std::size_t size);
// Wipes and releases a block from secure_alloc; `size` is the size it was asked for.
void secure_free(void* block, std::size_t size) noexcept;

// Keeps this process out of core dumps and away from debuggers of the same user
// (PR_SET_DUMPABLE 0, core size limit 0). `allow_debugger` leaves it dumpable (development
// builds only). The error texts go to the log; nothing here stops the start.
void harden_process(bool allow_debugger);

}  // namespace quobe::crypto
