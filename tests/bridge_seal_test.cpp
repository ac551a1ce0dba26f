// Secrets on the bridge: the key agreement, sealing and opening, and the dispatcher's
// sealed-argument form.
#include "crypto/bridge_seal.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_app.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

using crypto::VaultKey;

// Gives all bytes the same value, so keys made from different fills differ in every byte and the
// wrong-key case does not depend on chance.
VaultKey key_of(std::uint8_t fill) {
  VaultKey k;
  for (auto& b : k.bytes()) b = fill;
  return k;
}

// Folds success and failure into one string so that a table row needs a single comparison. The
// "ERR:" prefix keeps a failure apart from an opened empty text, which comes back as "".
std::string text_of(const Result<crypto::SecureString>& r) {
  return r ? std::string(r->view()) : "ERR:" + r.error();
}

TEST(BridgeSeal, OpensOnlyWhatWasSealedForTheSameKeyAndField) {
  const VaultKey key = key_of(1);
  const VaultKey other = key_of(2);
  const std::string ctx = crypto::seal_context("unlock_vault", "password");
  auto sealed = crypto::seal(key.bytes(), ctx, base::as_bytes(std::string_view("open sesame")));
  ASSERT_TRUE(sealed);
  // Sealing adds a nonce in front and a tag behind, while the ciphertext stays as long as the
  // plain text: "open sesame" is 11 bytes.
  ASSERT_EQ(sealed->size(), crypto::kNonceSize + 11 + crypto::kTagSize);
  auto again = crypto::seal(key.bytes(), ctx, base::as_bytes(std::string_view("open sesame")));
  EXPECT_NE(*sealed, *again) << "a fresh nonce each time";

  // Works on a copy, so the value sealed above stays whole for the other rows. XOR with 0x01
  // changes one bit, the smallest damage possible.
  auto flipped = [&](std::size_t at) {
    auto s = *sealed;
    s[at] ^= 0x01;
    return s;
  };
  const std::vector<std::uint8_t> whole = *sealed;
  const std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 1);
  // An empty text seals to exactly kNonceSize + kTagSize bytes, so one byte less cannot be a
  // sealed value of anything.
  const std::vector<std::uint8_t> too_short(whole.begin(), whole.begin() + crypto::kNonceSize + crypto::kTagSize - 1);
  struct Case {
    const char* what;
    // Refers to a key declared above instead of holding one, so both keys must outlive the table.
    const VaultKey& key;
    std::string context;
    std::vector<std::uint8_t> input;
    std::string expected;
  };
  // Every refusal carries the same text, whether the key, the context or the bytes are wrong, so a
  // caller cannot tell the causes apart.
  const std::string failed = "ERR:" + std::string(crypto::kSealedOpenFailed);
  // Each row after the first departs from it in one respect. The flipped offsets pick out the
  // three parts of the layout: 0 lies in the nonce, kNonceSize is the first ciphertext byte and
  // the last byte belongs to the tag.
  const Case cases[] = {
      {"as sealed", key, ctx, whole, "open sesame"},
      {"another key", other, ctx, whole, failed},
      {"another command", key, crypto::seal_context("initialize_vault", "password"), whole, failed},
      {"another field", key, crypto::seal_context("unlock_vault", "value"), whole, failed},
      {"a result's context", key, crypto::seal_context("unlock_vault", ""), whole, failed},
      {"a changed nonce", key, ctx, flipped(0), failed},
      {"a changed ciphertext", key, ctx, flipped(crypto::kNonceSize), failed},
      {"a changed tag", key, ctx, flipped(whole.size() - 1), failed},
      {"one byte short", key, ctx, truncated, failed},
      {"shorter than nonce and tag", key, ctx, too_short, failed},
      {"nothing", key, ctx, {}, failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(crypto::open_sealed(c.key.bytes(), c.context, c.input)), c.expected) << c.what;
  }
  // The empty text seals and opens too.
  auto empty = crypto::seal(key.bytes(), ctx, {});
  // The result is only a nonce and a tag, which is the lower limit that opening must still accept.
  ASSERT_TRUE(empty);
  EXPECT_EQ(text_of(crypto::open_sealed(key.bytes(), ctx, *empty)), "");
}

// The page's side of the agreement, done with OpenSSL as WebCrypto does it.
TEST(BridgeSeal, AgreementGivesBothSidesTheSameKeyAndRefusesBadPoints) {
  EVP_PKEY* page = EVP_EC_gen("prime256v1");
  ASSERT_NE(page, nullptr);
  // OpenSSL writes the point uncompressed: 0x04, then 32 bytes of X and 32 of Y. The indexes 0 and
  // 64 used further down rely on this layout.
  std::vector<std::uint8_t> page_public(crypto::kBridgePublicKeySize);
  std::size_t n = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(page, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, page_public.data(),
                                            page_public.size(), &n),
            1);
  auto ours = crypto::agree_bridge_key(page_public);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->salt.size(), crypto::kBridgeSaltSize);

  // The parameters hold pointers into ours->public_key and copy nothing, so ours must live until
  // EVP_PKEY_fromdata has run. A size of 0 for the group name makes OpenSSL measure the string
  // itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, ours->public_key.data(), ours->public_key.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* peer = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(from), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, page, nullptr);
  // ECDH on this curve yields the X coordinate of the shared point, which is 32 bytes long.
  std::vector<std::uint8_t> shared(32);
  std::size_t shared_size = shared.size();
  ASSERT_EQ(EVP_PKEY_derive_init(derive), 1);
  // The peer can be set only after derive_init, and the derivation needs both.
  ASSERT_EQ(EVP_PKEY_derive_set_peer(derive, peer), 1);
  ASSERT_EQ(EVP_PKEY_derive(derive, shared.data(), &shared_size), 1);
  EVP_PKEY_CTX_free(derive);
  EVP_PKEY_CTX_free(from);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(page);
  // The raw ECDH secret is not the key itself. The key comes from the secret and the salt
  // together, so the page must be given the salt as well as the public key.
  auto page_key = crypto::bridge_key_from_secret(shared, ours->salt);
  ASSERT_TRUE(page_key);
  EXPECT_TRUE(std::equal(page_key->bytes().begin(), page_key->bytes().end(), ours->key.bytes().begin()));

  auto off_curve = page_public;
  // Byte 64 is the last of Y. For a given X only Y and p - Y satisfy the curve equation, so a
  // changed low bit in practice leaves a point that is not on the curve.
  off_curve[64] ^= 0x01;
  auto compressed = page_public;
  // 0x02 announces a compressed point, where only X follows. Here it stands before the full 64
  // bytes, so the prefix and the length disagree.
  compressed[0] = 0x02;
  for (const auto& bad : {off_curve, compressed, std::vector<std::uint8_t>(page_public.begin(), page_public.end() - 1),
                          std::vector<std::uint8_t>{}}) {
    auto r = crypto::agree_bridge_key(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid public key");
  }
}

TEST(BridgeSeal, VaultCommandsTakeOnlySealedSecretsAndSealTheRevealedValue) {
  test::TempDataHome home;
  test::Harness h;
  // Setup goes through call, which accepts plain text for the secret arguments. The refusals below
  // use call_raw, where the same plain password is turned away.
  ASSERT_TRUE(h.call("initialize_vault", R"({"password":"12345678"})")->ok);
  ASSERT_TRUE(h.call("add_secret", R"({"name":"n","path":"","value":"the value"})")->ok);

  const std::string sealed_pw = test::sealed_value(h.state, "unlock_vault", "password", "12345678");
  const std::string sealed_for_init = test::sealed_value(h.state, "initialize_vault", "password", "12345678");
  // 0xff cannot occur in UTF-8. The value is sealed correctly for its field, so it opens and fails
  // only at the text check.
  const std::string not_text = test::sealed_value(h.state, "add_secret", "value", "\xff\xfe");
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The rows reach one check after another: the shape of the argument, its Base64, the opening,
  // and the text inside. "AAAA" is valid Base64 but only three bytes, too short for a nonce and a
  // tag, so it gets as far as the opening.
  const Case cases[] = {
      {"unlock_vault", R"({"password":"12345678"})",
       "invalid args `password` for command `unlock_vault`: expected a sealed value"},
      {"add_secret", R"({"name":"n","path":"","value":"plain"})",
       "invalid args `value` for command `add_secret`: expected a sealed value"},
      {"unlock_vault", R"({"password":{"sealed":"AAAA","extra":1}})",
       "invalid args `password` for command `unlock_vault`: expected a sealed value"},
      {"unlock_vault", R"({"password":{"sealed":"not base64!"}})",
       "invalid args `password` for command `unlock_vault`: sealed value is not Base64"},
      {"unlock_vault", R"({"password":{"sealed":"AAAA"}})",
       "invalid args `password` for command `unlock_vault`: Sealed value could not be opened"},
      {"unlock_vault", R"({"password":)" + sealed_for_init + "}",
       "invalid args `password` for command `unlock_vault`: Sealed value could not be opened"},
      {"add_secret", R"({"name":"n","path":"","value":)" + not_text + "}",
       "invalid args `value` for command `add_secret`: sealed value is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    auto r = h.call_raw(c.command, c.args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok) << c.args;
    EXPECT_EQ(r->body, c.error) << c.args;
  }
  // The same password sealed for the right command and field is accepted, which shows that the
  // rows above failed for their form or context and not for the password.
  EXPECT_TRUE(h.call_raw("unlock_vault", R"({"password":)" + sealed_pw + "}")->ok);

  auto revealed = h.call_raw("reveal_secret_value", R"({"index":0})");
  ASSERT_TRUE(revealed && revealed->ok);
  // The secret must not appear in the reply in readable form, even beside the sealed one.
  EXPECT_EQ(revealed->body.find("the value"), std::string::npos);
  const auto sealed = crypto::b64_decode(Json::parse(revealed->body).at("sealed").get<std::string>());
  ASSERT_TRUE(sealed);
  // This guard lives to the end of the test, so no command is called after it is taken.
  auto key = h.state.bridge_key->lock();
  // A result is sealed under the command's name with an empty field, which keeps it apart from the
  // arguments of that command.
  EXPECT_EQ(text_of(crypto::open_sealed((*key)->bytes(), crypto::seal_context("reveal_secret_value", ""), *sealed)),
            "the value");
}

TEST(BridgeSeal, WithoutAnAgreedKeyNothingOpensAndAnAgreementReplacesTheKey) {
  test::TempDataHome home;
  test::Harness h;
  // Must come before the reset, because sealed_value uses the state's key without checking that
  // there is one.
  const std::string sealed = test::sealed_value(h.state, "initialize_vault", "password", "12345678");
  // The guard is a temporary and is released at the end of this statement, before the command
  // below runs.
  h.state.bridge_key->lock()->reset();
  auto r = h.call_raw("initialize_vault", R"({"password":)" + sealed + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            "invalid args `password` for command `initialize_vault`: Sealed value could not be opened: no key agreed "
            "with the page");

  // "AAAA" decodes to three bytes, so it passes as Base64 and is refused as a point.
  EXPECT_EQ(h.call("agree_bridge_key", R"({"publicKey":"AAAA"})")->body, "Invalid public key");
  EVP_PKEY* page = EVP_EC_gen("prime256v1");
  std::vector<std::uint8_t> point(crypto::kBridgePublicKeySize);
  std::size_t n = 0;
  EVP_PKEY_get_octet_string_param(page, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &n);
  EVP_PKEY_free(page);
  auto agreed = h.call("agree_bridge_key", Json{{"publicKey", crypto::b64_encode(point)}}.dump());
  ASSERT_TRUE(agreed && agreed->ok) << agreed->body;
  const Json answer = Json::parse(agreed->body);
  EXPECT_EQ(crypto::b64_decode(answer.at("public_key").get<std::string>())->size(), crypto::kBridgePublicKeySize);
  EXPECT_EQ(crypto::b64_decode(answer.at("salt").get<std::string>())->size(), crypto::kBridgeSaltSize);
  ASSERT_TRUE(h.state.bridge_key->lock()->has_value());
  // The old key's sealed value does not open under the new one.
  EXPECT_FALSE(h.call_raw("initialize_vault", R"({"password":)" + sealed + "}")->ok);
}

// In a child, so the test binary itself stays debuggable.
TEST(ProcessHardening, NonDumpableWithoutCoreFilesUnlessADebuggerIsAllowed) {
  for (const bool allow : {false, true}) {
    // Hardening changes the whole process, and an unprivileged process cannot raise a hard limit
    // again once it is lowered. Each setting therefore gets its own child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      crypto::harden_process(allow);
      rlimit core{};
      ::getrlimit(RLIMIT_CORE, &core);
      // The hard limit has to be 0 too, otherwise the process could raise the soft one again and
      // write core files.
      const bool hardened = ::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
      const bool untouched = ::prctl(PR_GET_DUMPABLE) == 1;
      ::_exit(allow ? (untouched ? 0 : 1) : (hardened ? 0 : 1));
    }
    // The child leaves through _exit, so it neither runs the remaining tests nor the parent's exit
    // handlers. A child ended by a signal fails the WIFEXITED check instead of passing unnoticed.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "allow_debugger=" << allow;
  }
}

TEST(SecureMemory, BlocksOfEverySizeAreUsableAndComeBackZeroed) {
  // The sizes run from a single byte to 300000 and include 16 KiB and one byte more.
  for (std::size_t size : {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{4000}, std::size_t{16384},
                           std::size_t{16385}, std::size_t{300000}}) {
    auto* p = static_cast<std::uint8_t*>(crypto::secure_alloc(size));
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
    // Leaves a visible pattern behind, so a block handed out again without being cleared would
    // fail the second loop. The check holds whether or not q gets the same address as p.
    std::fill(p, p + size, 0xab);
    crypto::secure_free(p, size);
    auto* q = static_cast<std::uint8_t*>(crypto::secure_alloc(size));
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << size;
    crypto::secure_free(q, size);
  }
}

}  // namespace
}  // namespace quobe
