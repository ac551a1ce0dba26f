/*
 * Hands out memory for secrets and restricts dumps of the process. Requests up to 16 KiB come from
 * per-size free lists under one mutex, refilled by cutting up 64 KiB slabs that stay mapped;
 * larger ones get a mapping of their own. Blocks are wiped on release, so a reused block is as
 * clear as a new one.
 */
#include "crypto/secure_memory.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/text.hpp"
#include "crypto/crypto.hpp"
#include "logging/logging.hpp"

namespace quobe::crypto {
namespace {

constexpr std::size_t kSlabSize = 64 * 1024;
constexpr std::size_t kMinBlock = 32;
constexpr std::size_t kMaxBlock = 16 * 1024;
constexpr std::size_t kClasses = std::bit_width(kMaxBlock / kMinBlock) + 1;  // 32 B .. 16 KiB

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to a power of two and returns its class: 33 bytes need a 64-byte block, which is class
// 1.
std::size_t class_of(std::size_t size) {
  const std::size_t block = std::bit_ceil(size < kMinBlock ? kMinBlock : size);
  return static_cast<std::size_t>(std::countr_zero(block / kMinBlock));
}

// A fresh anonymous mapping, locked and left out of dumps as far as the system lets us.
void* map_secure(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (::madvise(p, size, MADV_DONTDUMP) != 0) {
    logging::get("crypto").debug("secret memory could not be left out of dumps: {}", base::errno_text(errno));
  }
  if (::mlock(p, size) != 0) {
    static std::once_flag said;
    // Saved first, since the logging setup could change errno.
    const int err = errno;
    std::call_once(said, [err] {
      logging::get("crypto").debug("secret memory could not be locked into RAM (RLIMIT_MEMLOCK?): {}",
                                   base::errno_text(err));
    });
  }
  return p;
}

// Free blocks of each size class, linked through their first bytes.
struct Pool {
  std::mutex mutex;
  std::array<void*, kClasses> free{};
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: blocks may be freed during static destruction
  return *p;
}

}  // namespace

void* secure_alloc(std::size_t size) {
  // An empty request still gets a real block; secure_free makes the same adjustment.
  if (size == 0) size = 1;
  if (size > kMaxBlock) {
    const std::size_t page = page_size();
    return map_secure((size + page - 1) / page * page);
  }
  const std::size_t c = class_of(size);
  const std::size_t block = kMinBlock << c;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.free[c] == nullptr) {
    auto* slab = static_cast<std::uint8_t*>(map_secure(kSlabSize));
    // Cutting from the top down leaves the lowest address first in the list.
    for (std::size_t at = kSlabSize; at >= block; at -= block) {
      void* b = slab + at - block;
      *static_cast<void**>(b) = p.free[c];
      p.free[c] = b;
    }
  }
  void* b = p.free[c];
  // The link is also cleared, so the caller receives an all-zero block, as VaultKey expects.
  p.free[c] = *static_cast<void**>(b);
  *static_cast<void**>(b) = nullptr;
  return b;
}

// The size must be the one requested, because it alone decides the free list or the length to
// unmap.
void secure_free(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == 0) size = 1;
  if (size > kMaxBlock) {
    const std::size_t page = page_size();
    const std::size_t mapped = (size + page - 1) / page * page;
    // Wiped while still locked, so the contents cannot be swapped out first.
    wipe(block, mapped);
    ::munlock(block, mapped);
    ::munmap(block, mapped);
    return;
  }
  const std::size_t c = class_of(size);
  // The whole block is wiped before it is linked; afterwards another thread could already own it.
  wipe(block, kMinBlock << c);
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  *static_cast<void**>(block) = p.free[c];
  p.free[c] = block;
}

void harden_process(bool allow_debugger) {
  auto& log = logging::get("crypto");
  if (allow_debugger) {
    log.warn("TOVRIN_QUOBE_ALLOW_DEBUGGER is set: this process may be debugged and dumped");
    return;
  }
  // With the hard limit at zero too, an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) log.warn("core dumps could not be turned off: {}", base::errno_text(errno));
  // This also keeps unprivileged processes of the same user from attaching with ptrace.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    log.warn("the process could not be made non-dumpable: {}", base::errno_text(errno));
  }
}

}  // namespace quobe::crypto
