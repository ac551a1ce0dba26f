// Proves that secret material is wiped before its memory goes back to the heap. This file
// replaces the global operator new/delete of the test binary with plain malloc/free; while
// a scan is active, every block handed back is searched for marker texts. A secret left in
// a freed buffer anywhere in C++ code, ours or a library's, shows up as a hit.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "crypto/crypto.hpp"
#include "vault_session/vault_session.hpp"

namespace {

std::atomic<bool> g_scanning{false};
std::atomic<int> g_hits{0};
std::atomic<std::size_t> g_blocks{0};
// Set before a scan starts; only read by the hooks.
const std::string_view* g_markers = nullptr;
std::size_t g_marker_count = 0;

void inspect(void* p, std::size_t n) {
  if (p == nullptr || !g_scanning.load(std::memory_order_relaxed)) return;
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < g_marker_count; ++i) {
    if (::memmem(p, n, g_markers[i].data(), g_markers[i].size()) != nullptr) g_hits.fetch_add(1);
  }
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace quobe {
namespace {

using crypto::as_bytes;

constexpr std::string_view kPassword = "master-password-marker-QX81";
constexpr std::string_view kName = "name-marker-long-enough-for-the-heap-7Kd";
constexpr std::string_view kShortName = "nm-Zq4";  // fits in a short-string buffer
constexpr std::string_view kPath = "path/marker/long-enough-for-the-heap/P3v";
constexpr std::string_view kValue = "value-marker-sk_live_long-enough-for-the-heap-W9x";
constexpr std::string_view kShortValue = "v-Jq7!";

struct Scan {
  explicit Scan(const std::string_view* markers, std::size_t count) {
    g_markers = markers;
    g_marker_count = count;
    g_hits = 0;
    g_blocks = 0;
    g_scanning = true;
  }
  ~Scan() { g_scanning = false; }
};

TEST(SecretWipe, TheDetectorSeesAPlainStringLeftBehind) {
  const std::string_view markers[] = {kValue};
  Scan scan(markers, 1);
  { std::string leaked(kValue); }
  EXPECT_EQ(g_hits.load(), 1);
}

TEST(SecretWipe, NoSecretSurvivesInFreedMemoryThroughASessionsLife) {
  std::vector<std::uint8_t> packet;
  const std::string_view texts[] = {kPassword, kName, kShortName, kPath, kValue, kShortValue};
  {
    Scan scan(texts, std::size(texts));
    {
      auto slot = std::make_shared<VaultSlot>();
      ASSERT_TRUE(open_session_with_json(*slot, kPassword, {}));
      ASSERT_TRUE(with_session_mut(*slot, [](VaultSession& s) {
        for (int i = 0; i < 20; ++i) {  // enough to make the list grow and move its items
          if (Status r = s.add_secret(i % 2 ? kName : kShortName, kPath, i % 2 ? kValue : kShortValue); !r) return r;
        }
        return s.delete_secret(3);
      }));
      auto encrypted = with_session(*slot, [](const VaultSession& s) { return s.encrypt_secrets(); });
      ASSERT_TRUE(encrypted);
      packet = std::move(*encrypted);
      {
        auto value = with_session(*slot, [](const VaultSession& s) { return s.secret_value(1); });
        ASSERT_TRUE(value);
      }
      close_session(*slot);

      // Unlock again from the packet, as the unlock command does: one derivation, the key kept.
      std::optional<crypto::VaultKey> key;
      crypto::DecryptOptions options;
      options.v2_key_out = &key;
      auto plain = crypto::decrypt_vault(packet, kPassword, options);
      ASSERT_TRUE(plain) << plain.error();
      ASSERT_TRUE(key);
      ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(std::move(*key), *plain)));
      EXPECT_TRUE(with_session(*slot, [](const VaultSession& s) -> Status {
        return s.secrets.size() == 19 ? Status{} : make_error("wrong count");
      }));
      // Replacing the open session ends the old one.
      ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(crypto::VaultKey{}, *plain)));
    }
    EXPECT_GT(g_blocks.load(), 20u) << "the scan saw the buffers being released";
    EXPECT_EQ(g_hits.load(), 0) << "a freed block still held a secret";
  }
}

TEST(SecretWipe, SessionKeyIsWipedWithTheSlot) {
  std::array<std::uint8_t, 32> key_bytes{};
  std::string_view key_marker;
  auto slot = std::make_shared<VaultSlot>();
  {
    auto key = crypto::derive_vault_key(kPassword);
    ASSERT_TRUE(key);
    std::copy(key->bytes().begin(), key->bytes().end(), key_bytes.begin());
    ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(std::move(*key), as_bytes("[]"))));
  }
  key_marker = std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
  Scan scan(&key_marker, 1);
  slot.reset();  // the slot lives on the heap, as in AppState
  EXPECT_GE(g_blocks.load(), 1u);
  EXPECT_EQ(g_hits.load(), 0);
}

TEST(SecretWipe, SecureTypesWipeInlineBuffersAndMovedFromObjects) {
  alignas(crypto::SecureString) unsigned char storage[sizeof(crypto::SecureString)];
  auto* s = new (storage) crypto::SecureString(kShortValue);
  crypto::SecureString moved(std::move(*s));
  s->~SecureString();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(storage), sizeof storage).find(kShortValue.substr(0, 4)),
            std::string_view::npos);
  EXPECT_EQ(moved.view(), kShortValue);

  crypto::VaultKey a;
  a.bytes()[0] = 7;
  crypto::VaultKey b(std::move(a));
  EXPECT_EQ(a.bytes()[0], 0);
  EXPECT_EQ(b.bytes()[0], 7);
}

}  // namespace
}  // namespace quobe
