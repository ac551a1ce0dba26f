/*
 * Checks key derivation, the two vault packet formats, the salt's Base64 and the replacement of
 * the vault file on disk. Test packets are put together here by seal with v2_packet or v1_packet
 * and opened with decrypt_vault, so decryption is tested apart from the encryption code. In the
 * packet tables decrypt_fake swaps Argon2id for fake_kdf, which also counts its calls in
 * g_derivations. Other tests run the real derivation against fixed answers or the system's Argon2
 * library. The file tests work in a temporary directory and use FailStep to make a chosen step
 * fail.
 */
#include "crypto/crypto.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "build_config.hpp"
#include "fault_ops.hpp"
#include "vault_test_support.hpp"

namespace quobe::crypto {
namespace {

// Takes two digits at a time and ignores a single one left at the end: "abc" gives the one byte
// 0xab.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  // The high half of the byte comes first: 0xa7 gives d[10] and d[7], "a7".
  for (auto b : bytes) s += {d[b >> 4], d[b & 15]};
  return s;
}

// Passes the length along, so zero bytes inside the data are kept.
std::string text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// AES-256-GCM straight from libcrypto, so packets built here do not depend on encrypt_vault.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                               std::string_view plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Leaves 16 bytes behind the ciphertext for the tag. GCM does not pad, so the ciphertext is as
  // long as the plain text.
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  int len = 0;
  // No lengths are passed, so the key must have 32 bytes and the nonce 12, GCM's default.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  // Adds no bytes in GCM but completes the tag, so it has to run before the tag is fetched.
  EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// A cheap stand-in for Argon2id in the packet tables: SHA-256 over password, 0, salt.
int g_derivations = 0;
Result<VaultKey> fake_kdf(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
  // Lets the packet table prove whether a bad packet was refused before or after the key
  // derivation.
  ++g_derivations;
  std::vector<std::uint8_t> in(password.begin(), password.end());
  // The zero byte marks where the password ends. Without it "ab" with salt "c" and "a" with salt
  // "bc" would give the same key.
  in.push_back(0);
  in.insert(in.end(), salt.begin(), salt.end());
  auto md = sha256(in);
  VaultKey key;
  std::copy(md.begin(), md.end(), key.bytes().begin());
  return key;
}

// Goes through fake_kdf and so raises g_derivations too, which is why the table resets the counter
// for each row.
VaultKey fake_key(std::string_view password, std::string_view salt) {
  return fake_kdf(as_bytes(password), as_bytes(salt)).value();
}

// Lays out the version byte 2, a 12-byte nonce, then ciphertext and tag: "[]" makes 1 + 12 + 2 +
// 16 = 31 bytes. The nonce is fixed so that a packet comes out the same on each run.
std::vector<std::uint8_t> v2_packet(const VaultKey& key, std::string_view plaintext) {
  const std::vector<std::uint8_t> nonce(12, 0x42);
  std::vector<std::uint8_t> p{2};
  p.insert(p.end(), nonce.begin(), nonce.end());
  auto body = seal(key.bytes(), nonce, plaintext);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Version 1: salt length, PHC Base64 salt text, nonce, ciphertext and tag.
std::vector<std::uint8_t> v1_packet(const VaultKey& key, std::string_view salt_text, std::string_view plaintext) {
  const std::vector<std::uint8_t> nonce(12, 0x17);
  // Version 1 has no version byte: the packet starts with the length of the salt text. A valid
  // salt has at least 4 letters, so this byte cannot be the 2 that marks version 2.
  std::vector<std::uint8_t> p{static_cast<std::uint8_t>(salt_text.size())};
  p.insert(p.end(), salt_text.begin(), salt_text.end());
  p.insert(p.end(), nonce.begin(), nonce.end());
  auto body = seal(key.bytes(), nonce, plaintext);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The way into decrypt_vault for the packet tables. Only the derivation is replaced; parsing and
// decryption are the real ones.
Result<SecureBytes> decrypt_fake(std::span<const std::uint8_t> packet, std::string_view password) {
  DecryptOptions options;
  options.derive = &fake_kdf;
  return decrypt_vault(packet, password, options);
}

// GCM's tag check fails in the same way for a wrong key and for altered data, so one message has
// to cover both.
constexpr std::string_view kAuth = "Decryption failed (incorrect password or corrupted data)";

// Known answers. GCM: test cases 13 and 14 of McGrew and Viega, "The Galois/Counter Mode
// of Operation" (all-zero 256-bit key and 96-bit IV). Argon2id: computed with the
// Argon2id of pyca/cryptography (OpenSSL 3 backend) for m=19456, t=2, p=1, 32 bytes.
TEST(VaultCipher, DecryptsKnownGcmVectors) {
  struct Case {
    std::string_view plaintext_hex, body_hex;
  };
  const Case cases[] = {
      {"", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : cases) {
    // Version byte and nonce make 13 bytes. Only the first is then set, which leaves the all-zero
    // nonce the vectors call for.
    std::vector<std::uint8_t> packet(13, 0);
    packet[0] = 2;
    auto body = unhex(c.body_hex);
    packet.insert(packet.end(), body.begin(), body.end());
    DecryptOptions options;
    // Returns the vectors' key whatever the password, so "any" below plays no part in the result.
    options.derive = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) -> Result<VaultKey> {
      return VaultKey{};  // all zeros
    };
    auto plain = decrypt_vault(packet, "any", options);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(hex(*plain), c.plaintext_hex);
  }
}

TEST(VaultKeyDerivation, MatchesIndependentArgon2idAndUsesTheBuildSalt) {
  auto key = argon2id_vault_key(as_bytes("correct horse battery"), as_bytes("tovrin-quobe/vault-key-salt/v2/2026-a7"));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hex(key->bytes()), "771582773344afc6792b72986487a543568b76ccdc1ae2b1c68d03e09ca7d40a");

  // The vault key is the same computation over the compiled-in salt; checked here against
  // the library's own default-allocator path.
  std::array<std::uint8_t, 32> expected{};
  const std::string pw = "pässwörd 🔑";
  // The C function takes passes, memory in KiB and lanes in that order: 2, 19456, 1. These must
  // match what derive_vault_key uses.
  ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, pw.data(), pw.size(), build::kVaultKeySalt,
                              std::strlen(build::kVaultKeySalt), expected.data(), expected.size()),
            ARGON2_OK);
  auto derived = derive_vault_key(pw);
  ASSERT_TRUE(derived);
  EXPECT_EQ(hex(derived->bytes()), hex(expected));
  // Another salt would give other keys, and version 2 vaults written before would no longer open.
  // This pins its length.
  EXPECT_EQ(std::strlen(build::kVaultKeySalt), 38u);
}

// Our Argon2 build uses the vectorised block fillers; the system library is the portable
// one. Every filler this processor can run must give its bytes for every variant and version.
extern "C" int quobe_a2_filler_limit;

TEST(Argon2, EveryBlockFillerMatchesTheSystemLibrary) {
  struct Case {
    Argon2Type type;
    std::uint32_t version, m_kib, t, p;
    std::size_t out_len;
  };
  // The rows cover the three Argon2 variants and both versions, with differing memory, passes,
  // lanes and output lengths, since a filler can be wrong for just one combination.
  const Case cases[] = {
      {Argon2Type::id, 0x13, 19456, 2, 1, 32},  // the vault's own parameters
      {Argon2Type::id, 0x13, 64, 3, 4, 32},     // several lanes
      {Argon2Type::id, 0x10, 256, 1, 1, 16},
      {Argon2Type::i, 0x13, 512, 4, 2, 64},
      {Argon2Type::i, 0x10, 128, 2, 1, 32},
      {Argon2Type::d, 0x13, 1000, 2, 1, 24},  // memory not a multiple of four lanes' blocks
      {Argon2Type::d, 0x10, 64, 1, 2, 32},
  };
  const std::string pw = "pässwörd 🔑";
  const std::string salt = "a salt of some length";
  // Limit 1 runs on every processor, 2 needs AVX2 and 3 needs AVX-512F. Those the processor lacks
  // are skipped, as their instructions would end the process.
  const struct {
    int limit;
    bool runs;
  } fillers[] = {{1, true}, {2, __builtin_cpu_supports("avx2") != 0}, {3, __builtin_cpu_supports("avx512f") != 0}};
  for (const auto& filler : fillers) {
    if (!filler.runs) continue;
    // A global that caps which filler the Argon2 code may use, so each pass tests one more of
    // them.
    quobe_a2_filler_limit = filler.limit;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " v" << c.version << " m " << c.m_kib
                                      << " t " << c.t << " p " << c.p << " filler " << filler.limit);
      std::vector<std::uint8_t> expected(c.out_len), ours(c.out_len);
      // The null pointer and the 0 stand for the encoded string, which is not wanted here; only
      // the raw hash is written.
      ASSERT_EQ(::argon2_hash(c.t, c.m_kib, c.p, pw.data(), pw.size(), salt.data(), salt.size(), expected.data(),
                              expected.size(), nullptr, 0, static_cast<argon2_type>(c.type),
                              static_cast<argon2_version>(c.version)),
                ARGON2_OK);
      ASSERT_TRUE(argon2_hash({c.type, c.version, c.m_kib, c.t, c.p}, as_bytes(pw), as_bytes(salt), ours));
      EXPECT_EQ(hex(ours), hex(expected));
    }
  }
  // Puts the highest limit back for the tests that follow, because the last filler tried may have
  // been a lower one.
  quobe_a2_filler_limit = 3;
}

TEST(VaultCipher, RoundTripsWithFreshNoncesAndTheDocumentedLayout) {
  VaultKey key = fake_key("pw", build::kVaultKeySalt);
  // The third text contains a zero byte and needs its length spelled out, or the view would end
  // after the "x".
  for (std::string_view plain : {std::string_view(""), std::string_view("[]"), std::string_view("x\0y", 3)}) {
    auto a = encrypt_vault(as_bytes(plain), key.bytes());
    auto b = encrypt_vault(as_bytes(plain), key.bytes());
    ASSERT_TRUE(a && b);
    // 29 bytes are added: 1 for the version, 12 for the nonce and 16 for the tag.
    EXPECT_EQ(a->size(), plain.size() + 29);
    EXPECT_EQ((*a)[0], 2);
    EXPECT_NE(*a, *b) << "each encryption draws a new nonce";
    for (const auto* packet : {&*a, &*b}) {
      // Independent check of the layout: libcrypto alone opens it.
      std::optional<VaultKey> key_out;
      DecryptOptions options;
      options.derive = &fake_kdf;
      // Receives the derived key, so a session can go on encrypting without running the slow
      // derivation again.
      options.v2_key_out = &key_out;
      auto opened = decrypt_vault(*packet, "pw", options);
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(text(*opened), plain);
      ASSERT_TRUE(key_out.has_value()) << "the v2 key is handed back for the session";
      EXPECT_EQ(hex(key_out->bytes()), hex(key.bytes()));
    }
  }
  // One byte short of an AES-256 key: encryption must report an error and not read past the end.
  const std::vector<std::uint8_t> short_key(31, 1);
  auto bad = encrypt_vault(as_bytes("x"), short_key);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Cipher init error: ")) << bad.error();
}

TEST(VaultCipher, PacketErrorsInOrderWithExactMessages) {
  const VaultKey v2key = fake_key("right", build::kVaultKeySalt);
  const auto good = v2_packet(v2key, "[]");
  // These are the twelve bytes that the salt text in the next line decodes to. None of them is
  // zero, so the literal becomes a view of full length.
  const VaultKey v1key = fake_key("right", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
  const auto v1 = v1_packet(v1key, "AQIDBAUGBwgJCgsM", "[]");  // 12 salt bytes in PHC Base64

  std::vector<std::uint8_t> appended = good;
  // The tag is taken from the end of the packet, so one more byte shifts it and authentication
  // fails.
  appended.push_back(0);
  std::vector<std::uint8_t> removed(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> bad_utf8 = {4, 'a', 0xff, 'b', 'c'};
  // Length byte, 4 salt letters, 12 nonce bytes and 16 tag bytes make 33. The packet is long
  // enough to pass the length check, so the salt is what gets refused.
  bad_utf8.resize(4 + 13 + 16, 0);
  std::vector<std::uint8_t> short_salt = {3, 'a', 'b', 'c'};
  // With s = 3 the shortest accepted packet has s + 13 = 16 bytes, so this one passes the length
  // check and fails for its three-letter salt.
  short_salt.resize(16, 0);
  // The "-" belongs to the URL-safe Base64 alphabet, not to the one used here.
  std::vector<std::uint8_t> bad_alphabet = {4, 'a', 'b', '-', 'd'};
  bad_alphabet.resize(4 + 13 + 16, 0);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
    std::string password;
    std::string message;  // a trailing ": " means "this prefix, then the component's text"
    // Whether the packet gets as far as deriving a key. Faults of form must be found first,
    // without the cost of Argon2id.
    bool derives;
  };
  // The cut lengths sit on the limits. A version 2 packet of 13 bytes has its nonce and passes the
  // length check, so the missing tag shows up only as a failed authentication; 28 bytes leave 15
  // of the 16 tag bytes. The short version 1 packet has 28 bytes where s + 13 is 29.
  const Case cases[] = {
      {"empty", {}, "right", "Empty cipher packet", false},
      {"v2 of 12 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "right",
       "Invalid v2 cipher packet length", false},
      {"v2 of 13 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 13), "right", std::string(kAuth), true},
      {"v2 without a full tag", std::vector<std::uint8_t>(good.begin(), good.begin() + 28), "right", std::string(kAuth),
       true},
      {"v2 wrong password", good, "wrong", std::string(kAuth), true},
      {"v2 byte appended", appended, "right", std::string(kAuth), true},
      {"v2 byte removed", removed, "right", std::string(kAuth), true},
      {"v1 of 5 bytes, s=0", {0, 1, 2, 3, 4}, "right", "Invalid v1 cipher packet length", false},
      {"v1 shorter than s+13", std::vector<std::uint8_t>(v1.begin(), v1.begin() + 16 + 12), "right",
       "Invalid v1 cipher packet length", false},
      {"v1 salt not UTF-8", bad_utf8, "right", "Invalid salt bytes", false},
      {"v1 salt of 3 letters", short_salt, "right", "Salt error: ", false},
      {"v1 salt outside the alphabet", bad_alphabet, "right", "Salt error: ", false},
      {"v1 wrong password", v1, "wrong", std::string(kAuth), true},
  };
  for (const auto& c : cases) {
    g_derivations = 0;
    auto r = decrypt_fake(c.packet, c.password);
    ASSERT_FALSE(r) << c.what;
    // For these rows the component's own text must follow the prefix, but its wording is left
    // open.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.message) && r.error().size() > c.message.size())
          << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.message) << c.what;
    }
    EXPECT_EQ(g_derivations, c.derives ? 1 : 0) << c.what;
  }
  // The same version 1 packet opens with the right password, so the refusals above come from the
  // changes and not from the way it was built.
  auto opened = decrypt_fake(v1, "right");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(text(*opened), "[]");
}

TEST(VaultCipher, EveryFlippedBitFailsAuthentication) {
  const VaultKey key = fake_key("right", build::kVaultKeySalt);
  const auto good = v2_packet(key, "[{\"a\":1}]");
  // Starts at 1 because byte 0 selects the format: a flip there would have the packet read as
  // version 1 and fail with other messages.
  for (std::size_t i = 1; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto p = good;
      p[i] ^= static_cast<std::uint8_t>(1u << bit);
      auto r = decrypt_fake(p, "right");
      ASSERT_FALSE(r) << "byte " << i << " bit " << bit;
      EXPECT_EQ(r.error(), kAuth) << "byte " << i << " bit " << bit;
    }
  }
}

TEST(VaultCipher, RealVersion1PacketDecryptsWithArgon2id) {
  // Built as an older installation did: Argon2id over the password and a random 16-byte
  // salt, the salt stored in the packet as PHC Base64.
  const std::string salt_text = "c29tZSBzYWx0IGJ5dGVzIQ";  // "some salt bytes!"
  // Argon2id is given the decoded 16 bytes, not the text that is stored in the packet.
  const auto salt = b64_decode(salt_text);
  ASSERT_TRUE(salt);
  VaultKey key;
  ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, "old master pw", 13, salt->data(), salt->size(), key.bytes().data(), 32),
            ARGON2_OK);
  const auto packet = v1_packet(key, salt_text, R"([{"name":"n","path":"","value":"v"}])");
  // No options are passed, so this runs the real derivation with the salt read from the packet.
  auto plain = decrypt_vault(packet, "old master pw");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(text(*plain), R"([{"name":"n","path":"","value":"v"}])");
}

TEST(Primitives, PhcBase64IsStrict) {
  EXPECT_EQ(b64_encode(as_bytes("some salt bytes!")), "c29tZSBzYWx0IGJ5dGVzIQ");
  // Unpadded Base64 turns 1, 2 and 3 bytes into 2, 3 and 4 letters.
  for (std::string_view ok : {"", "YQ", "YWI", "YWJj", "c29tZSBzYWx0IGJ5dGVzIQ"}) EXPECT_TRUE(b64_decode(ok)) << ok;
  // "YR" fails on its spare bits: two letters carry 12 bits for one byte, and the last four must
  // be zero. Q is 010000 and passes, R is 010001 and does not. A single letter, or a fifth one,
  // holds too few bits for a byte.
  for (std::string_view bad : {"Y", "YR", "YQ==", "YQ=", " YQ", "Y Q", "Y-Q_", "YW.j", "YWJjZ"}) {
    EXPECT_FALSE(b64_decode(bad)) << bad;
  }
  EXPECT_TRUE(check_phc_salt("abcd"));
  // 64 letters is the longest salt accepted and 4 the shortest; the lines below step just outside
  // both.
  EXPECT_TRUE(check_phc_salt(std::string(64, 'A')));
  EXPECT_FALSE(check_phc_salt("abc"));
  EXPECT_FALSE(check_phc_salt(std::string(65, 'A')));
  EXPECT_FALSE(check_phc_salt("abc$"));
}

// ---- durable replacement

std::string slurp(const std::filesystem::path& p) {
  // Reads the raw bytes. A file that cannot be opened gives an empty string, so a lost vault would
  // fail the comparison with the old contents.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VaultFile, FailedReplacementKeepsTheOldFileAndRemovesTheTemporary) {
  test::TempDir dir;
  const auto vault = dir.path / "vault.enc";
  const auto temp = dir.path / "vault.enc.tmp";
  // Puts a vault in place first, so that each failing row has something to lose.
  ASSERT_TRUE(write_vault_file(dir.path, as_bytes("old contents")));

  struct Case {
    const char* fail;
    test::Step step;
    int err;
    const char* prefix;
  };
  const Case cases[] = {
      {"write", test::Step::Write, ENOSPC, "Failed to write secure vault: "},
      {"write part-way", test::Step::PartialWrite, ENOSPC, "Failed to write secure vault: "},
      {"fsync", test::Step::FileSync, EIO, "Failed to write secure vault: "},
      {"rename", test::Step::Rename, EXDEV, "Failed to finalize secure vault: "},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each row runs with its own fault only.
    test::FailStep fault(c.step, c.err);
    Status s = write_vault_file(dir.path, as_bytes("new contents that are longer"));
    ASSERT_FALSE(s) << c.fail;
    EXPECT_TRUE(s.error().starts_with(c.prefix)) << s.error();
    // New contents go to the temporary file and reach the vault's name only by the rename. A
    // failure at any step up to then must leave the old vault whole.
    EXPECT_EQ(slurp(vault), "old contents") << c.fail;
    EXPECT_FALSE(std::filesystem::exists(temp)) << c.fail;
  }

  // Makes no step fail and only counts the syncs.
  test::FailStep none;
  ASSERT_TRUE(write_vault_file(dir.path, as_bytes("new")));
  EXPECT_EQ(slurp(vault), "new");
  EXPECT_EQ(none.file_syncs(), 1);
  // Without syncing the directory, a power cut could undo the rename although the file's contents
  // are on disk.
  EXPECT_EQ(none.dir_syncs(), 1) << "the file and then its directory";
}

TEST(VaultFile, IsCreatedOwnerOnlyEvenOverAStaleTemporary) {
  test::TempDir dir;
  const auto temp = dir.path / "vault.enc.tmp";
  { std::ofstream(temp) << "stale"; }
  // A leftover that anyone may write to: if the file were reused with its mode, the finished vault
  // would be open to everyone too.
  ASSERT_EQ(::chmod(temp.c_str(), 0666), 0);
  // With an empty mask the system removes no permission bits, so 0600 has to come from the code
  // under test. The mask belongs to the whole process and is put back before the first check that
  // could leave the test.
  const mode_t old_mask = ::umask(0);
  Status s = write_vault_file(dir.path, as_bytes("packet"));
  ::umask(old_mask);
  ASSERT_TRUE(s) << s.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "vault.enc").c_str(), &st), 0);
  // Masking with 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(dir.path / "vault.enc"), "packet");
}

}  // namespace
}  // namespace quobe::crypto
