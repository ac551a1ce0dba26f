// The vault packet reader on arbitrary bytes. Argon2id is swapped for a SHA-256 stand-in
// so the checks after the key derivation run thousands of times a second; what the reader
// does with the key is the same.
#include <algorithm>
#include <vector>

#include "crypto/crypto.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quobe;
using crypto::VaultKey;

constexpr std::string_view kPassword = "correct horse";

Result<VaultKey> fast_derive(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> input(password.begin(), password.end());
  input.insert(input.end(), salt.begin(), salt.end());
  const auto digest = crypto::sha256(input);
  VaultKey key;
  std::copy(digest.begin(), digest.end(), key.bytes().begin());
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);

  // Whatever the bytes, an answer comes back; a plaintext only from a packet of its size.
  std::optional<VaultKey> key;
  crypto::DecryptOptions options;
  options.derive = &fast_derive;
  options.v2_key_out = &key;
  auto plain = crypto::decrypt_vault(packet, kPassword, options);
  if (plain) {
    FUZZ_CHECK(!packet.empty());
    if (packet[0] == crypto::kPacketVersion2) {
      FUZZ_CHECK(plain->size() + crypto::kV2Overhead == size);
      FUZZ_CHECK(key.has_value());
    } else {
      FUZZ_CHECK(plain->size() + 1 + packet[0] + crypto::kNonceSize + crypto::kTagSize == size);
      FUZZ_CHECK(!key.has_value());
    }
  } else {
    FUZZ_CHECK(!plain.error().empty());
    FUZZ_CHECK(!key.has_value());
  }

  // The bytes as a plaintext: they come back whole, and a packet with one byte changed
  // does not open.
  auto derived = crypto::derive_vault_key(kPassword, &fast_derive);
  FUZZ_CHECK(derived.ok());
  auto sealed = crypto::encrypt_vault(packet, derived->bytes());
  FUZZ_CHECK(sealed.ok());
  crypto::DecryptOptions fast;
  fast.derive = &fast_derive;
  auto opened = crypto::decrypt_vault(*sealed, kPassword, fast);
  FUZZ_CHECK(opened.ok() && std::equal(opened->begin(), opened->end(), packet.begin(), packet.end()));
  if (size > 0) {
    std::vector<std::uint8_t> tampered = *sealed;
    tampered[1 + data[0] % (tampered.size() - 1)] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
    FUZZ_CHECK(!crypto::decrypt_vault(tampered, kPassword, fast).ok());
  }
  return 0;
}
