#pragma once
// The unlocked vault: the secrets and the vault key, kept in one shared slot.
//
// The slot's lock is held for one session operation at a time (a lookup, a copy, an
// append, a removal, serialising and encrypting for a persist) and never across a key
// derivation or a file write. An operation that ends by an exception leaves the slot
// poisoned for the rest of the run; every later access but closing and the
// unlocked-question then answers "Vault session lock poisoned".
//
// The secrets payload inside the vault file is compact JSON: an array of objects with
// "name", "path" and "value" strings, in that order. Every buffer that ever holds a
// secret (the items, the payload text on both sides, the reader's own buffers) is wiped
// before its memory is released.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "crypto/crypto.hpp"

namespace quobe {

inline constexpr std::string_view kVaultLocked = "Vault is locked";
inline constexpr std::string_view kSessionPoisoned = "Vault session lock poisoned";
inline constexpr std::string_view kSecretNotFound = "Secret not found";

struct SecretItem {
  crypto::SecureString name;
  crypto::SecureString path;
  crypto::SecureString value;
};

// What the page sees of a secret: never its value.
struct SecretMeta {
  std::size_t index = 0;
  std::string name;
  std::string path;
};

struct VaultSession {
  std::vector<SecretItem> secrets;
  crypto::VaultKey key;

  // Parses the payload and derives the key from the password.
  static Result<VaultSession> from_password_and_json(std::string_view password, std::span<const std::uint8_t> payload);
  static Result<VaultSession> from_password_and_secrets(std::string_view password, std::vector<SecretItem> secrets);
  // With a key already derived (the one that just decrypted the file).
  static Result<VaultSession> from_key_and_json(crypto::VaultKey key, std::span<const std::uint8_t> payload);

  // "Secret name cannot be empty" (after trimming white space), "Secret value cannot be empty".
  Status add_secret(std::string_view name, std::string_view path, std::string_view value);
  Status delete_secret(std::size_t index);
  Result<crypto::SecureString> secret_value(std::size_t index) const;
  std::vector<SecretMeta> metadata() const;
  // A version 2 packet of the payload under the session key.
  Result<std::vector<std::uint8_t>> encrypt_secrets() const;
};

// The payload's reader and writer. Members other than the three are ignored; each of the
// three must be present once and be a string; nothing may follow the array.
Result<std::vector<SecretItem>> parse_secrets(std::span<const std::uint8_t> payload);
Result<crypto::SecureString> serialize_secrets(std::span<const SecretItem> secrets);
// `text` as one JSON string, escaped as the payload's writer escapes, in wiping memory.
// Fails for text that is not UTF-8.
Result<crypto::SecureString> quote_json_string(std::string_view text);

using VaultSlot = Locked<std::optional<VaultSession>>;

// Builds the session without the lock, then puts it into the slot, ending any session
// that was there.
Status open_session_with_json(VaultSlot& slot, std::string_view password, std::span<const std::uint8_t> payload);
Status open_session(VaultSlot& slot, Result<VaultSession> session);
// The same, unless `overtaken`, asked under the slot's lock, says that the session was
// outrun while it was being built: it is then wiped and the slot left as it is. True when
// the session was put in.
Result<bool> open_session_unless(VaultSlot& slot, Result<VaultSession> session, const std::function<bool()>& overtaken);

// Locks the vault: takes the session out of the slot, which wipes it. Never fails;
// a poisoned slot is left as it is.
void close_session(VaultSlot& slot);

// False when locked or poisoned.
bool is_unlocked(VaultSlot& slot);

// Runs `op` on the session under the slot's lock. `op` returns a Result.
template <class F>
auto with_session(VaultSlot& slot, F&& op) -> std::invoke_result_t<F, const VaultSession&> {
  using R = std::invoke_result_t<F, const VaultSession&>;
  auto guard = slot.lock();
  if (guard.poisoned()) return R(make_error(std::string(kSessionPoisoned)));
  if (!guard->has_value()) return R(make_error(std::string(kVaultLocked)));
  return std::forward<F>(op)(std::as_const(**guard));
}

template <class F>
auto with_session_mut(VaultSlot& slot, F&& op) -> std::invoke_result_t<F, VaultSession&> {
  using R = std::invoke_result_t<F, VaultSession&>;
  auto guard = slot.lock();
  if (guard.poisoned()) return R(make_error(std::string(kSessionPoisoned)));
  if (!guard->has_value()) return R(make_error(std::string(kVaultLocked)));
  return std::forward<F>(op)(**guard);
}

// The data directory that holds vault.enc and vault_config.json (the notes store's
// get_quobe_dir(), resolved on every call).
std::filesystem::path vault_dir();

}  // namespace quobe
