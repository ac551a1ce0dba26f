/*
 * Agrees on a key with a peer by elliptic-curve Diffie-Hellman, then encrypts and decrypts values
 * under it with AES-256-GCM. agree_bridge_key comes first: it checks the peer's point, makes a key
 * pair for this one agreement and passes the shared secret through HKDF; the peer needs the
 * returned public key and salt to reach the same key. seal and open_sealed then mirror each other
 * and must be given the same key and context. Failed OpenSSL calls leave entries in a per-thread
 * error queue, so failure paths clear it before returning.
 */
#include "crypto/bridge_seal.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace quobe::crypto {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr std::string_view kInvalidPublicKey = "Invalid public key";
// Not const because the OSSL_PARAM constructor takes a plain char pointer. Both key pairs must be
// on this curve, or the derivation fails.
char kGroup[] = "prime256v1";

Result<Pkey> peer_key(std::span<const std::uint8_t> point) {
  // 0x04 marks an uncompressed point: the marker, then two 32-byte coordinates, 65 bytes on this
  // curve. The size is tested first so that an empty span is never indexed.
  if (point.size() != kBridgePublicKeySize || point[0] != 0x04) return make_error(std::string(kInvalidPublicKey));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // OSSL_PARAM wants a writable pointer, hence a local copy.
  std::array<std::uint8_t, kBridgePublicKeySize> copy{};
  std::copy(point.begin(), point.end(), copy.begin());
  // The entries only point at their data, so `copy` must outlive the fromdata call. Length 0 for
  // the group name tells OpenSSL to measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    ERR_clear_error();
    return make_error(std::string(kInvalidPublicKey));
  }
  // Takes ownership at once, so the key is freed if the check below fails.
  Pkey key(raw);
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The point must be a valid one on the curve before it meets a private key: a result computed
  // from a foreign point could reveal something about that key.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return make_error(std::string(kInvalidPublicKey));
  }
  return key;
}

}  // namespace

// Both ends get the same key only if secret, salt and kBridgeInfo agree byte for byte; the info
// text ties the key to this use.
Result<VaultKey> bridge_key_from_secret(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> salt) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // With no KDF the context stays null, and the single test below covers both failures.
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  char digest[] = "SHA256";
  std::string info(kBridgeInfo);
  // HKDF only reads these buffers; the const_casts are there because the constructors take
  // writable pointers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(shared.data()), shared.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  VaultKey key;
  // Derived straight into the VaultKey, so no second copy of the key needs wiping.
  if (!ctx || EVP_KDF_derive(ctx.get(), key.bytes().data(), VaultKey::kSize, params) != 1) {
    ERR_clear_error();
    return make_error("Key agreement failed: HKDF");
  }
  return key;
}

Result<BridgeAgreement> agree_bridge_key(std::span<const std::uint8_t> page_public_key) {
  auto peer = peer_key(page_public_key);
  if (!peer) return make_error(peer.error());
  // A new key pair for each agreement; its private half is freed on return, so the secret cannot
  // be computed again from this side.
  Pkey mine(EVP_EC_gen(kGroup));
  if (!mine) {
    ERR_clear_error();
    return make_error("Key agreement failed: key generation");
  }
  BridgeAgreement out;
  // Sized beforehand because OpenSSL writes into the buffer given. The length it reports must
  // match exactly, which also rules out a shorter compressed point.
  out.public_key.resize(kBridgePublicKeySize);
  std::size_t public_size = 0;
  if (EVP_PKEY_get_octet_string_param(mine.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.public_key.data(),
                                      out.public_key.size(), &public_size) != 1 ||
      public_size != kBridgePublicKeySize) {
    ERR_clear_error();
    return make_error("Key agreement failed: public key");
  }
  PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  // The secret is the x coordinate of the shared point, 32 bytes on this curve. `shared_size` goes
  // in as the room available and comes back as the bytes written.
  SecureBytes shared(32);
  std::size_t shared_size = shared.size();
  if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || EVP_PKEY_derive_set_peer(derive.get(), peer->get()) != 1 ||
      EVP_PKEY_derive(derive.get(), shared.data(), &shared_size) != 1 || shared_size != shared.size()) {
    ERR_clear_error();
    return make_error("Key agreement failed: ECDH");
  }
  // The salt is returned as well as used: without it the peer cannot repeat the HKDF step.
  out.salt.resize(kBridgeSaltSize);
  if (Status s = random_bytes(out.salt); !s) return make_error("Key agreement failed: " + s.error());
  auto key = bridge_key_from_secret(shared, out.salt);
  if (!key) return make_error(key.error());
  out.key = std::move(*key);
  return out;
}

// The zero byte keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise both
// give "abc". This holds as long as the command itself contains no zero byte.
std::string seal_context(std::string_view command, std::string_view field) {
  std::string aad(command);
  aad.push_back('\0');
  aad.append(field);
  return aad;
}

// The result is nonce, ciphertext, tag in one block. The context is authenticated but not
// included, so the opener has to supply it.
Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key, std::string_view context,
                                       std::span<const std::uint8_t> plain) {
  // OpenSSL gets only a pointer to the key and reads 32 bytes from it, so a shorter span would be
  // read past its end.
  if (key.size() != VaultKey::kSize) return make_error("Cipher init error: invalid key length");
  // Also keeps the length within the int that EVP_EncryptUpdate takes.
  if (plain.size() > (std::size_t{1} << 30)) return make_error("Encryption error: value too large");
  std::vector<std::uint8_t> out(kNonceSize + plain.size() + kTagSize);
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one.
  if (Status s = random_bytes(std::span(out).first(kNonceSize)); !s)
    return make_error("Encryption error: " + s.error());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The order matters: cipher, nonce length, then key and nonce; context before text, with a null
  // output marking it as authenticated only; the tag can be read only after the final step. GCM
  // ciphertext is as long as the text, so the tag starts right after it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plain.size()) != 1) {
    ERR_clear_error();
    return make_error("Encryption error: sealing failed");
  }
  return out;
}

Result<SecureString> open_sealed(std::span<const std::uint8_t> key, std::string_view context,
                                 std::span<const std::uint8_t> sealed) {
  // One message for all failures, so a caller cannot tell a wrong key from a wrong context or
  // altered data.
  const auto failed = [] {
    ERR_clear_error();
    return Result<SecureString>(make_error(std::string(kSealedOpenFailed)));
  };
  // The lower bound keeps the subtraction below from wrapping around. A sealed empty text is
  // exactly nonce plus tag and passes with an empty body.
  if (key.size() != VaultKey::kSize || sealed.size() < kNonceSize + kTagSize ||
      sealed.size() > (std::size_t{1} << 30)) {
    return failed();
  }
  const auto nonce = sealed.first(kNonceSize);
  const auto body = sealed.subspan(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  const auto tag = sealed.last(kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  // Decrypted in place inside wiping memory; the text is used only once the tag checks out.
  SecureString::Buffer plain(body.size(), '\0');
  int n = 0;
  int tail = 0;
  // Mirrors seal, except that the expected tag is handed over before the final step, which
  // compares it and fails on any mismatch in key, nonce, context, body or tag.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, body.data(),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) != 1) {
    // By now the buffer may hold decrypted bytes that failed authentication; they are wiped, not
    // returned.
    wipe(plain.data(), plain.capacity());
    return failed();
  }
  SecureString out;
  out.reserve(plain.size());
  out.append(std::string_view(plain.data(), plain.size()));
  wipe(plain.data(), plain.capacity());
  return out;
}

}  // namespace quobe::crypto
