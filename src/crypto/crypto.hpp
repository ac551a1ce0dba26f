#pragma once
// The vault file format and the primitives under it.
//
// A vault file is one packet: byte 2, a fresh 12-byte nonce, the AES-256-GCM ciphertext
// and its 16-byte tag. The key is Argon2id (v19, 19456 KiB, 2 passes, 1 lane) over the
// master password and a salt fixed at build time, so it depends on the password alone
// and an unlocked session can re-encrypt without deriving it again. Older files start
// with the length of a PHC-encoded per-file salt instead (read only).
//
// The vault file is replaced durably (base/files.hpp) through a 0600 temporary beside it:
// a crash or a full disk leaves either the old file or the new one, never a mix.
//
// Everything that holds key material or plaintext uses the types below, which overwrite
// their memory (spare capacity included) before it is released.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/text.hpp"
#include "crypto/secure_memory.hpp"

namespace quobe::crypto {

// ---- memory that wipes itself

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Allocator for byte-sized elements: locked, undumpable memory (crypto/secure_memory.hpp),
// every block zeroed, whole capacity, before it is freed.
template <class T>
struct ZeroingAllocator {
  static_assert(sizeof(T) == 1, "meant for byte buffers");
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit by design
  T* allocate(std::size_t n) { return static_cast<T*>(secure_alloc(n)); }
  void deallocate(T* p, std::size_t n) noexcept { secure_free(p, n); }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Text that holds secret material. Unlike a plain string it also wipes its inline
// (short-string) buffer and whatever a move leaves behind, and it is never copied by
// accident: copies are explicit.
class SecureString {
 public:
  using Buffer = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

  SecureString() = default;
  explicit SecureString(std::string_view text) : s_(text) {}
  // Takes over a plain string's text and wipes the plain string.
  static SecureString take(std::string&& text);
  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;
  SecureString(SecureString&& other) noexcept : s_(std::move(other.s_)) { other.wipe_all(); }
  SecureString& operator=(SecureString&& other) noexcept;
  ~SecureString() { wipe_all(); }

  SecureString clone() const { return SecureString(view()); }
  std::string_view view() const { return {s_.data(), s_.size()}; }
  const char* data() const { return s_.data(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void append(std::string_view text) { s_.append(text); }
  void push_back(char c) { s_.push_back(c); }
  void reserve(std::size_t n) { s_.reserve(n); }
  std::span<const std::uint8_t> bytes() const { return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()}; }
  friend bool operator==(const SecureString& a, std::string_view b) { return a.view() == b; }

 private:
  void wipe_all() noexcept { wipe(s_.data(), s_.capacity()); }
  Buffer s_;
};

// A 32-byte key (the vault's, the bridge's) in secure memory. Move-only; a moved-from or
// destroyed key is all zeros.
class VaultKey {
 public:
  static constexpr std::size_t kSize = 32;
  VaultKey() : bytes_(new_block()) {}
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  VaultKey(VaultKey&& other) noexcept : bytes_(new_block()) { take(other); }
  VaultKey& operator=(VaultKey&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~VaultKey() { secure_free(bytes_, kSize); }

  std::span<std::uint8_t, kSize> bytes() { return std::span<std::uint8_t, kSize>(bytes_, kSize); }
  std::span<const std::uint8_t, kSize> bytes() const { return std::span<const std::uint8_t, kSize>(bytes_, kSize); }

 private:
  // Secure blocks come zeroed: a fresh slab is, and a freed block is wiped. Running out of
  // memory for 32 bytes ends the process.
  static std::uint8_t* new_block() noexcept { return static_cast<std::uint8_t*>(secure_alloc(kSize)); }
  void take(VaultKey& other) noexcept {
    std::copy(other.bytes_, other.bytes_ + kSize, bytes_);
    wipe(other.bytes_, kSize);
  }
  std::uint8_t* bytes_;
};

// ---- primitives

using base::as_bytes;

// Fills `out` from the operating system's secure random source.
Status random_bytes(std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// Frees what the library keeps for the calling thread. Called last by our threads that end, so
// nothing is freed by a thread-exit hook after the thread is already gone for the sanitizers.
void release_thread_state() noexcept;

// Equal length and equal bytes, without an early exit.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// PHC Base64: the standard alphabet without padding. Decoding refuses anything that
// does not encode back to the same text (bad characters, stray bits, a dangling char).
std::string b64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text);

// The PHC salt rule: 4 to 64 characters of the PHC Base64 alphabet. The error is the
// rule's own text.
Status check_phc_salt(std::string_view salt);

// ---- Argon2

enum class Argon2Type { d = 0, i = 1, id = 2 };

struct Argon2Params {
  Argon2Type type = Argon2Type::id;
  std::uint32_t version = 0x13;
  std::uint32_t m_kib = 19456;
  std::uint32_t t = 2;
  std::uint32_t p = 1;
};

// The parameters of the vault key and of the stored master-password hash.
inline constexpr Argon2Params kVaultArgon2{};

// One Argon2 computation filling `out`. The 19 MiB work area is a fresh mapping aligned
// to 2 MiB and advised for transparent huge pages: a cold area costs a handful of page
// faults instead of thousands. The library wipes it before it is unmapped. The error is
// the library's own text.
Status argon2_hash(const Argon2Params& params, std::span<const std::uint8_t> password,
                   std::span<const std::uint8_t> salt, std::span<std::uint8_t> out);

// Keeps the work area mapped from one computation to the next on this thread while it
// lives, so a command that hashes twice (an unlock, a set-up) faults its pages in once.
// The library still wipes the area after each computation; the scope unmaps it at its end.
class WorkAreaScope {
 public:
  WorkAreaScope();
  ~WorkAreaScope();
  WorkAreaScope(const WorkAreaScope&) = delete;
  WorkAreaScope& operator=(const WorkAreaScope&) = delete;
};

// Argon2id with the vault parameters into a 32-byte key; the error is the library's text.
using KeyDerivation = Result<VaultKey> (*)(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);
Result<VaultKey> argon2id_vault_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);

// The version 2 (and session) key: Argon2id over the password and VAULT_KEY_SALT.
// Fails with "Key derivation failed: " and the library's text.
Result<VaultKey> derive_vault_key(std::string_view password, KeyDerivation derive = &argon2id_vault_key);

// ---- packets

inline constexpr std::uint8_t kPacketVersion2 = 2;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kV2Overhead = 1 + kNonceSize + kTagSize;

// A version 2 packet of the plaintext under the key (which must be 32 bytes).
Result<std::vector<std::uint8_t>> encrypt_vault(std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> key);

struct DecryptOptions {
  // Replaceable so tests can walk the packet checks without paying for Argon2id.
  KeyDerivation derive = &argon2id_vault_key;
  // When set, receives the key of a version 2 packet: the session's key too, so an
  // unlock derives it only once.
  std::optional<VaultKey>* v2_key_out = nullptr;
};

// Plaintext of a version 2 or version 1 packet; derives the key from the password.
Result<SecureBytes> decrypt_vault(std::span<const std::uint8_t> packet, std::string_view password,
                                  const DecryptOptions& options = {});

// ---- files

inline constexpr std::string_view kVaultFileName = "vault.enc";
inline constexpr std::string_view kVaultTempName = "vault.enc.tmp";

// Replaces vault.enc in `dir` with the packet ("Failed to write secure vault: ",
// "Failed to finalize secure vault: ").
Status write_vault_file(const std::filesystem::path& dir, std::span<const std::uint8_t> packet);

}  // namespace quobe::crypto
