/*
 * Turns a password into an AES-256-GCM key with Argon2 and uses such keys to build and open vault
 * packets. decrypt_vault picks the layout from the first byte, derives the key through the
 * caller's derivation function and leaves authentication to open_gcm, while encrypt_vault takes a
 * ready key and write_vault_file stores a finished packet. argon2_hash gets its memory through two
 * callbacks that share the per-thread t_cached with WorkAreaScope. Failures come back as values,
 * except in sha256, which throws.
 */
#include "crypto/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <quobe_argon2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "build_config.hpp"

namespace quobe::crypto {
namespace {

// The most recent OpenSSL error as text, or `fallback` when the queue is empty.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  // Emptying the queue keeps leftovers of this failure from being reported as the cause of a later
  // one.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// ---- Argon2 work area

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t area_alignment(std::size_t size) {
  return size >= kHugePage ? kHugePage : static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Rounds n up to a multiple of a, which must not be zero. The 19 MiB area with 2 MiB alignment
// becomes 20 MiB. The sum can wrap for a huge n, which map_work_area checks for.
std::size_t round_up(std::size_t n, std::size_t a) {
  return (n + a - 1) / a * a;
}

// The area a WorkAreaScope keeps between computations on this thread.
struct CachedArea {
  // Counts the nested scopes alive on this thread; an area is kept only while it is above zero.
  int scopes = 0;
  std::uint8_t* area = nullptr;
  std::size_t len = 0;
  // True while a computation holds the area, so a second one on this thread gets its own mapping.
  bool in_use = false;
};
thread_local CachedArea t_cached;

// A mapping aligned to its own huge-page size, so every 2 MiB of it can be backed by one
// huge page and the first touch costs one fault per 2 MiB instead of one per 4 KiB.
int map_work_area(std::uint8_t** memory, std::size_t size) {
  *memory = nullptr;
  const std::size_t align = area_alignment(size);
  const std::size_t len = round_up(size, align);
  // Reuse needs the exact rounded length, because unmap_work_area computes the length again from
  // the size it is given.
  if (t_cached.area != nullptr && !t_cached.in_use && t_cached.len == len) {
    t_cached.in_use = true;
    *memory = t_cached.area;
    return ARGON2_OK;
  }
  // The first test catches a wrap inside round_up, the second a wrap in the reservation below.
  if (len < size || len + align < len) return ARGON2_MEMORY_ALLOCATION_ERROR;
  // mmap promises only page alignment, so one extra alignment unit is reserved and the surplus cut
  // off on both sides. For a 20 MiB area, 22 MiB are mapped; if the base lies 0.5 MiB past a
  // boundary, 1.5 MiB go at the front and 0.5 MiB at the back.
  const std::size_t reserve = len + align;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = round_up(base, align);
  if (start > base) munmap(raw, start - base);
  const std::size_t tail = base + reserve - (start + len);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + len), tail);
  if (align == kHugePage) madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);  // best effort
  *memory = reinterpret_cast<std::uint8_t*>(start);
  return ARGON2_OK;
}

void unmap_work_area(std::uint8_t* memory, std::size_t size) {
  if (memory == nullptr) return;
  const std::size_t len = round_up(size, area_alignment(size));
  // The cached area stays mapped and is only marked free; the outermost WorkAreaScope unmaps it.
  if (memory == t_cached.area) {
    t_cached.in_use = false;
    return;
  }
  // The first area released inside a scope becomes the cached one. Later areas of another length
  // find the slot taken and are unmapped below.
  if (t_cached.scopes > 0 && t_cached.area == nullptr) {
    t_cached = CachedArea{t_cached.scopes, memory, len, false};
    return;
  }
  munmap(memory, len);
}

// ---- AES-256-GCM

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Also a multiple of the 16-byte AES block.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;  // EVP takes int lengths
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
constexpr std::string_view kAuthFailed = "Decryption failed (incorrect password or corrupted data)";

// Decrypts ciphertext||tag with the nonce; every failure is the one authentication message.
Result<SecureBytes> open_gcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                             std::span<const std::uint8_t> body) {
  if (key.size() != VaultKey::kSize) return make_error("Cipher init error: invalid key length");
  if (body.size() < kTagSize) return make_error(std::string(kAuthFailed));
  const auto ciphertext = body.first(body.size() - kTagSize);
  const auto tag = body.last(kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The order matters: the cipher has to be chosen before the nonce length can be set, and the
  // length must be set before the nonce is read.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return make_error("Cipher init error: " + openssl_error("cipher setup failed"));
  }
  // The buffer wipes itself, so the early returns below leave no partly decrypted text behind.
  SecureBytes plain(ciphertext.size());
  std::size_t done = 0;
  while (done < ciphertext.size()) {
    const std::size_t n = std::min(kMaxChunk, ciphertext.size() - done);
    int out_len = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data() + done, &out_len, ciphertext.data() + done, static_cast<int>(n)) !=
        1) {
      ERR_clear_error();
      return make_error(std::string(kAuthFailed));
    }
    // GCM works as a stream, giving out as many bytes as it takes in, so this one offset serves
    // input and output.
    done += static_cast<std::size_t>(out_len);
  }
  int final_len = 0;
  // The tag is checked only in the final call, so it must be set before that, and nothing in plain
  // may be used until the call succeeds. A 16-byte body has no ciphertext and skips the loop, but
  // its tag is still checked.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + done, &final_len) != 1) {
    ERR_clear_error();
    return make_error(std::string(kAuthFailed));
  }
  return plain;
}

}  // namespace

// ---- memory

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecureString SecureString::take(std::string&& text) {
  SecureString s(text);
  // The wipe comes after the copy and before clear, and covers the capacity, since text may linger
  // beyond the current size.
  wipe(text.data(), text.capacity());
  text.clear();
  return s;
}

SecureString& SecureString::operator=(SecureString&& other) noexcept {
  // Without this test a self-assignment would wipe its own text.
  if (this != &other) {
    // The old text goes first, as the move may release or reuse its buffer. The source is wiped
    // afterwards because a short string is copied out of its inline buffer, not handed over.
    wipe_all();
    s_ = std::move(other.s_);
    other.wipe_all();
  }
  return *this;
}

// ---- primitives

Status random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  // RAND_bytes takes an int length, so a larger span is refused instead of being cut short.
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return make_error(openssl_error("random source failed"));
  }
  return {};
}

void release_thread_state() noexcept {
  OPENSSL_thread_stop();
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> md{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1 || len != md.size()) {
    // Only a broken libcrypto gets here; no digest may pass for a real one.
    throw std::runtime_error("SHA-256 unavailable: " + openssl_error("digest failed"));
  }
  return md;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Lengths are not treated as secret: a mismatch returns at once, and only the contents are
  // compared in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string b64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes padded groups of four and a closing NUL, hence the extra byte. Five
  // bytes need 9: 8 characters and the NUL, leaving 7 characters once the one '=' is dropped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  // A single leftover character carries 6 bits, too few for a byte. The upper bound keeps the
  // padded length within an int.
  if (text.size() % 4 == 1 || text.size() > INT_MAX / 2) return std::nullopt;
  std::string padded(text);
  const std::size_t pad = (4 - text.size() % 4) % 4;
  padded.append(pad, '=');
  std::vector<std::uint8_t> out(padded.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. Seven characters get one '=', decode to
  // 6 bytes and are cut to 5.
  out.resize(static_cast<std::size_t>(n) - pad);
  // The decoder ignores unused low bits and surrounding whitespace, so the result is encoded again
  // and compared. "QR" decodes to the same byte as "QQ" and is refused here, as is text that
  // brings its own '='.
  if (b64_encode(out) != text) return std::nullopt;
  return out;
}

// Passing this check does not make a salt decodable: five letters are accepted here, but
// b64_decode refuses that length.
Status check_phc_salt(std::string_view salt) {
  if (salt.size() < 4) return make_error("salt string is too short (minimum 4 characters)");
  if (salt.size() > 64) return make_error("salt string is too long (maximum 64 characters)");
  for (char c : salt) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return make_error("salt string contains a character outside the Base64 alphabet");
  }
  return {};
}

// ---- Argon2

WorkAreaScope::WorkAreaScope() {
  ++t_cached.scopes;
}

WorkAreaScope::~WorkAreaScope() {
  // Only the outermost scope on the thread unmaps. The counter is per thread, so a scope must end
  // on the thread that began it.
  if (--t_cached.scopes > 0) return;
  if (t_cached.area != nullptr) munmap(t_cached.area, t_cached.len);
  t_cached = CachedArea{};
}

Status argon2_hash(const Argon2Params& params, std::span<const std::uint8_t> password,
                   std::span<const std::uint8_t> salt, std::span<std::uint8_t> out) {
  // The context holds 32-bit lengths; without this check a longer input would be silently
  // truncated by the casts below.
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX || out.size() > UINT32_MAX) {
    return make_error(quobe_a2_argon2_error_message(ARGON2_PWD_TOO_LONG));
  }
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.t;
  ctx.m_cost = params.m_kib;
  ctx.lanes = params.p;
  // One thread fills all lanes. The lane count changes the hash, the thread count does not.
  ctx.threads = 1;
  ctx.version = params.version;
  ctx.allocate_cbk = &map_work_area;
  ctx.free_cbk = &unmap_work_area;
  // The default flags do not ask the library to clear the password, so the const_cast above does
  // not lead to writes into the caller's buffer.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = quobe_a2_argon2_ctx(&ctx, static_cast<argon2_type>(params.type));
  if (rc != ARGON2_OK) return make_error(quobe_a2_argon2_error_message(rc));
  return {};
}

Result<VaultKey> argon2id_vault_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
  VaultKey key;
  // The hash is written straight into the key's secure memory, and the 32-byte span also sets the
  // output length.
  Status s = argon2_hash(kVaultArgon2, password, salt, key.bytes());
  if (!s) return make_error(s.error());
  return key;
}

Result<VaultKey> derive_vault_key(std::string_view password, KeyDerivation derive) {
  auto key = derive(as_bytes(password), as_bytes(build::kVaultKeySalt));
  if (!key) return make_error("Key derivation failed: " + key.error());
  return key;
}

// ---- packets

Result<std::vector<std::uint8_t>> encrypt_vault(std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> key) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  // Each packet needs a new nonce: the key stays the same from one save to the next, and repeating
  // a nonce under one key breaks GCM.
  if (Status s = random_bytes(nonce); !s) return make_error("Encryption error: " + s.error());
  if (key.size() != VaultKey::kSize) return make_error("Cipher init error: invalid key length");
  if (plaintext.size() > kMaxPlaintext) return make_error("Encryption error: plaintext exceeds the GCM limit");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return make_error("Cipher init error: " + openssl_error("cipher setup failed"));
  }
  // For 100 bytes of plaintext the packet has 129: the version at 0, the nonce at 1 to 12, the
  // ciphertext at 13 to 112 and the tag at 113 to 128.
  std::vector<std::uint8_t> packet(kV2Overhead + plaintext.size());
  packet[0] = kPacketVersion2;
  std::copy(nonce.begin(), nonce.end(), packet.begin() + 1);
  std::uint8_t* out = packet.data() + 1 + kNonceSize;
  std::size_t done = 0;
  while (done < plaintext.size()) {
    const std::size_t n = std::min(kMaxChunk, plaintext.size() - done);
    int out_len = 0;
    if (EVP_EncryptUpdate(ctx.get(), out + done, &out_len, plaintext.data() + done, static_cast<int>(n)) != 1) {
      return make_error("Encryption error: " + openssl_error("encryption failed"));
    }
    done += static_cast<std::size_t>(out_len);
  }
  int final_len = 0;
  // The tag exists only after the final call, which adds no ciphertext of its own in GCM.
  if (EVP_EncryptFinal_ex(ctx.get(), out + done, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plaintext.size()) != 1) {
    return make_error("Encryption error: " + openssl_error("encryption failed"));
  }
  return packet;
}

Result<SecureBytes> decrypt_vault(std::span<const std::uint8_t> packet, std::string_view password,
                                  const DecryptOptions& options) {
  if (packet.empty()) return make_error("Empty cipher packet");

  // A version 1 packet starts with its salt length, and check_phc_salt demands at least 4, so the
  // value 2 cannot be a valid one.
  if (packet[0] == kPacketVersion2) {
    // Only the nonce is assured here; a packet too short for its tag fails in open_gcm with the
    // authentication message.
    if (packet.size() < 1 + kNonceSize) return make_error("Invalid v2 cipher packet length");
    auto key = derive_vault_key(password, options.derive);
    if (!key) return make_error(key.error());
    auto plain = open_gcm(key->bytes(), packet.subspan(1, kNonceSize), packet.subspan(1 + kNonceSize));
    // The key is handed out only once the tag has matched, so a wrong password never yields a
    // session key.
    if (plain && options.v2_key_out != nullptr) *options.v2_key_out = std::move(*key);
    return plain;
  }

  // With a salt length of 22, the salt is at 1 to 22, the nonce at 23 to 34 and the ciphertext
  // from 35, so fewer than 35 bytes are refused.
  const std::size_t s = packet[0];
  if (packet.size() < s + 1 + kNonceSize) return make_error("Invalid v1 cipher packet length");
  const auto salt_bytes = packet.subspan(1, s);
  if (!base::is_valid_utf8(base::as_chars(salt_bytes))) return make_error("Invalid salt bytes");
  const std::string_view salt_text(reinterpret_cast<const char*>(salt_bytes.data()), salt_bytes.size());
  if (Status ok = check_phc_salt(salt_text); !ok) return make_error("Salt error: " + ok.error());
  auto salt = b64_decode(salt_text);
  if (!salt) return make_error("Argon2 hashing failed: salt is not valid Base64");
  // Argon2 gets the decoded salt, not its text. This key belongs to the file's own salt, so
  // v2_key_out is left untouched.
  auto key = options.derive(as_bytes(password), *salt);
  if (!key) return make_error("Argon2 hashing failed: " + key.error());
  return open_gcm(key->bytes(), packet.subspan(1 + s, kNonceSize), packet.subspan(1 + s + kNonceSize));
}

// ---- files

Status write_vault_file(const std::filesystem::path& dir, std::span<const std::uint8_t> packet) {
  auto err = base::replace_file(dir / kVaultFileName, packet, {std::string(kVaultTempName)});
  if (!err) return {};
  // The comparison relies on the order of the FileStep values: those before Rename count as
  // writing, the rest as finalizing.
  if (err->step < base::FileStep::Rename) return make_error("Failed to write secure vault: " + err->text());
  return make_error("Failed to finalize secure vault: " + err->text());
}

}  // namespace quobe::crypto
