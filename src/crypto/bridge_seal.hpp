#pragma once
// Sealing of the secrets that cross between page and core. When the page loads, it and the
// core agree a key: ECDH over P-256 (the page's key pair lives in its WebCrypto, ours only
// for the call), then HKDF-SHA256 with a fresh salt from us to an AES-256-GCM key. A sealed
// value is nonce (12, fresh and random each time) || ciphertext || tag (16), with the
// command and the field it belongs to as additional data, so it opens nowhere else.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/crypto.hpp"

namespace quobe::crypto {

inline constexpr std::size_t kBridgePublicKeySize = 65;  // an uncompressed P-256 point
inline constexpr std::size_t kBridgeSaltSize = 32;
inline constexpr std::string_view kBridgeInfo = "tovrin-quobe bridge v1";
inline constexpr std::string_view kSealedOpenFailed = "Sealed value could not be opened";

struct BridgeAgreement {
  std::vector<std::uint8_t> public_key;  // ours, to hand to the page
  std::vector<std::uint8_t> salt;
  VaultKey key;
};

// Our half of the agreement for the page's public key. Fails with "Invalid public key"
// for anything that is not a point on the curve.
Result<BridgeAgreement> agree_bridge_key(std::span<const std::uint8_t> page_public_key);

// HKDF-SHA256 of a shared secret to the bridge key (the page's WebCrypto does the same).
Result<VaultKey> bridge_key_from_secret(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> salt);

// The additional data that binds a value to one command's field ("" for its result).
std::string seal_context(std::string_view command, std::string_view field);

Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key, std::string_view context,
                                       std::span<const std::uint8_t> plain);
// Straight into wiping memory; every failure (wrong key or context, altered or short input)
// is kSealedOpenFailed.
Result<SecureString> open_sealed(std::span<const std::uint8_t> key, std::string_view context,
                                 std::span<const std::uint8_t> sealed);

}  // namespace quobe::crypto
