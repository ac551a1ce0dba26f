/*
 * Checks the unlocked vault's list of secrets from its JSON form to its encrypted packet. Parsing
 * and writing are tested as plain functions, adding and deleting on a session built without key
 * derivation, and the slot that holds a session through its locked, open and poisoned states. Only
 * the last test derives a real key, to show that a session encrypts what it was opened with.
 * Secrets are built from literals and compared as flat lists of strings, so a mismatch in order,
 * count or content shows up in one comparison.
 */
#include "vault_session/vault_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quobe {
namespace {

using crypto::as_bytes;

// Each triple is name, path, value, in that order. The texts are copied as raw bytes, so a test
// can pass invalid UTF-8.
std::vector<SecretItem> items(std::initializer_list<std::array<std::string_view, 3>> list) {
  std::vector<SecretItem> out;
  for (const auto& [n, p, v] : list)
    out.push_back({crypto::SecureString(n), crypto::SecureString(p), crypto::SecureString(v)});
  return out;
}

// Gives three strings per secret, so two secrets become six entries, with list order kept.
std::vector<std::string> flat(const std::vector<SecretItem>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    out.emplace_back(s.name.view());
    out.emplace_back(s.path.view());
    out.emplace_back(s.value.view());
  }
  return out;
}

// A session with a zero key; no key derivation needed for tests of the list itself.
VaultSession session_of(std::vector<SecretItem> list) {
  return VaultSession{std::move(list), crypto::VaultKey{}};
}

TEST(SecretsPayload, ReaderAcceptsTheWrittenFormAndToleratesExtras) {
  struct Case {
    std::string_view payload;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"[]", {}},
      {" \n[ ]\t", {}},
      {R"([{"name":"a","path":"p","value":"v"}])", {"a", "p", "v"}},
      {R"([{"value":"v","notes":{"deep":[1,{"name":5}]},"path":"","name":"a"},{"name":"b","path":"x/y","value":"\u00e9\n\"\\"}])",
       {"a", "", "v", "b", "x/y", "\xc3\xa9\n\"\\"}},
  };
  for (const auto& c : cases) {
    auto r = parse_secrets(as_bytes(c.payload));
    ASSERT_TRUE(r) << c.payload << ": " << r.error();
    EXPECT_EQ(flat(*r), c.expected) << c.payload;
  }
}

// The reader is strict about the three known fields: a second `name` is an error instead of
// replacing the first, and null is no substitute for a string. Text after the closing bracket, a
// missing bracket and the byte ff, which is never valid UTF-8, are refused too.
TEST(SecretsPayload, ReaderRefusesMissingRepeatedMistypedAndTrailing) {
  struct Case {
    std::string_view payload;
    std::string_view message;  // empty: only the prefix is checked
  };
  const Case cases[] = {
      {R"([{"name":"a","value":"v"}])", "Invalid secrets JSON: missing field `path`"},
      {R"([{"name":"a","path":"p","value":"v","name":"b"}])", "Invalid secrets JSON: duplicate field `name`"},
      {R"([{"name":"a","path":1,"value":"v"}])",
       "Invalid secrets JSON: invalid type: a number, expected a string for `path`"},
      {R"([{"name":"a","path":null,"value":"v"}])", ""},
      {R"([{"name":"a","path":{},"value":"v"}])", ""},
      {R"([{"name":"a","path":["p"],"value":"v"}])", ""},
      {R"({"name":"a","path":"p","value":"v"})", ""},
      {R"(["a"])", ""},
      {R"([[]])", ""},
      {R"("[]")", ""},
      {R"([] [])", ""},
      {R"([{"name":"a","path":"p","value":"v"}],)", ""},
      {R"([{"name":"a","path":"p","value":"v"})", ""},
      {"[{\"name\":\"a\",\"path\":\"p\",\"value\":\"\xff\"}]", ""},
      {"[\"secret-ish token\" x]", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_secrets(as_bytes(c.payload));
    // Ends the test on an unexpected success, so the error is read only from a failed result.
    ASSERT_FALSE(r) << c.payload;
    EXPECT_TRUE(r.error().starts_with("Invalid secrets JSON: ")) << r.error();
    if (!c.message.empty()) {
      EXPECT_EQ(r.error(), c.message);
    }
    // A parse error names where, never what: the offending text may be a secret.
    EXPECT_EQ(r.error().find("secret-ish"), std::string::npos) << r.error();
  }
}

TEST(SecretsPayload, WriterIsCompactOrderedAndEscapesLikeTheJsonLibrary) {
  // Covers what JSON must escape (quote, backslash, control characters) and what may stay as it
  // is, such as the slash, DEL and multi-byte characters.
  auto list = items({{"n", "p", "v"},
                     {"quote \" back \\ slash", "ctl \x01\x1f\x7f \b\f\n\r\t", "utf8 \xc3\xa9 \xf0\x9f\x94\x91 / <>"},
                     {"", "", " "}});
  auto written = serialize_secrets(list);
  ASSERT_TRUE(written) << written.error();
  // `ordered_json` keeps the order of insertion, and `dump()` without arguments writes no white
  // space, so the comparison fixes field order and compactness along with the escaping.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& s : list) {
    expected.push_back({{"name", s.name.view()}, {"path", s.path.view()}, {"value", s.value.view()}});
  }
  EXPECT_EQ(written->view(), expected.dump());
  auto back = parse_secrets(written->bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(flat(*back), flat(list));

  EXPECT_EQ(serialize_secrets({})->view(), "[]");
  // One invalid byte in one value fails the whole list, and the failure comes back as an error,
  // not as an exception.
  auto bad = serialize_secrets(items({{"ok", "ok", "bad \xff"}}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to serialize secrets: ")) << bad.error();
}

// The cases share one session, so the accepted ones pile up in order. A name is judged by whether
// anything but white space is in it, yet is stored with its padding; a value of a single space is
// accepted.
TEST(VaultSessionOps, AddValidatesNameAndValueAndKeepsTextsAsGiven) {
  VaultSession s = session_of({});
  struct Case {
    std::string_view name, path, value;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"", "p", "v", "Secret name cannot be empty"},
      {"   ", "p", "v", "Secret name cannot be empty"},
      {"\t\n\xe3\x80\x80\xc2\xa0", "p", "v", "Secret name cannot be empty"},  // ideographic and no-break spaces
      {"name", "p", "", "Secret value cannot be empty"},
      {"  padded  ", "", " ", ""},
      {"\xe2\x80\x8b", "a/b", "v", ""},  // zero-width space is not white space
      {"dup", "", "1", ""},
      {"dup", "", "2", ""},
  };
  for (const auto& c : cases) {
    Status r = s.add_secret(c.name, c.path, c.value);
    // Success maps to an empty view, which matches the empty `error` of the accepted cases.
    EXPECT_EQ(r ? std::string_view() : std::string_view(r.error()), c.error) << c.name;
  }
  // Four of the eight cases are accepted, giving 4 x 3 = 12 strings. The refused ones left nothing
  // behind, and both entries named "dup" are kept, since names need not be unique.
  EXPECT_EQ(flat(s.secrets), (std::vector<std::string>{"  padded  ", "", " ", "\xe2\x80\x8b", "a/b", "v", "dup", "",
                                                       "1", "dup", "", "2"}));
}

TEST(VaultSessionOps, DeleteClosesTheGapAndIndexesArePositions) {
  VaultSession s = session_of(items({{"A", "", "a"}, {"B", "", "b"}, {"C", "", "c"}}));
  // Removing B at position 1 moves C from 2 to 1, so an index obtained before a delete may
  // afterwards name another secret or none.
  ASSERT_TRUE(s.delete_secret(1));
  auto meta = s.metadata();
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].index, 0u);
  EXPECT_EQ(meta[0].name, "A");
  EXPECT_EQ(meta[1].index, 1u);
  EXPECT_EQ(meta[1].name, "C");
  EXPECT_EQ(s.secret_value(1)->view(), "c");
  // Index 2 equals the new size, the first position out of range.
  EXPECT_EQ(s.secret_value(2).error(), "Secret not found");
  EXPECT_EQ(s.delete_secret(2).error(), "Secret not found");
}

// The steps build on each other: the slot starts locked, is opened, and is then broken by an
// exception, after which no call here brings it back.
TEST(VaultSlotAccess, LockedPoisonedAndExceptionPoisoning) {
  VaultSlot slot;
  auto count = [](const VaultSession& s) -> Result<std::size_t> { return s.secrets.size(); };
  EXPECT_EQ(with_session(slot, count).error(), "Vault is locked");
  EXPECT_FALSE(is_unlocked(slot));
  close_session(slot);  // locking a locked vault is fine

  ASSERT_TRUE(open_session(slot, session_of(items({{"n", "", "v"}}))));
  EXPECT_TRUE(is_unlocked(slot));
  EXPECT_EQ(*with_session(slot, count), 1u);

  // An operation that ends abnormally while holding the lock breaks it for good.
  EXPECT_THROW((void)with_session_mut(slot, [](VaultSession&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The exception has reached the caller, but the slot remembers it. From here on reading,
  // changing and opening all report the poisoned lock, and `is_unlocked` says false although a
  // session had been opened.
  EXPECT_EQ(with_session(slot, count).error(), "Vault session lock poisoned");
  EXPECT_EQ(with_session_mut(slot, [](VaultSession&) -> Status { return {}; }).error(), "Vault session lock poisoned");
  EXPECT_FALSE(is_unlocked(slot));
  EXPECT_EQ(open_session(slot, session_of({})).error(), "Vault session lock poisoned");
  close_session(slot);
  EXPECT_EQ(with_session(slot, count).error(), "Vault session lock poisoned") << "closing leaves a broken slot as is";
}

TEST(VaultSessionOps, KeyIsTheVersion2KeyAndEncryptsThePayload) {
  auto session =
      VaultSession::from_password_and_json("session password", as_bytes(R"([{"name":"n","path":"p","value":"v"}])"));
  ASSERT_TRUE(session) << session.error();
  auto key = crypto::derive_vault_key("session password");
  ASSERT_TRUE(key);
  // The key is derived a second time from the same password, so equality also shows that
  // derivation gives the same result each time.
  EXPECT_TRUE(std::equal(key->bytes().begin(), key->bytes().end(), session->key.bytes().begin()));

  auto packet = session->encrypt_secrets();
  ASSERT_TRUE(packet);
  crypto::DecryptOptions same_key;
  // Replaces the key derivation during decryption and ignores both of its inputs. The password
  // passed to `decrypt_vault` therefore plays no part, and success shows that the packet was
  // encrypted with the session's key.
  same_key.derive = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
    return crypto::derive_vault_key("session password");
  };
  auto plain = crypto::decrypt_vault(*packet, "ignored", same_key);
  ASSERT_TRUE(plain) << plain.error();
  // Byte equality holds because the input was already in the writer's compact form with its field
  // order.
  EXPECT_EQ(std::string(plain->begin(), plain->end()), R"([{"name":"n","path":"p","value":"v"}])");

  // A payload that does not parse yields no session, and the reader's message comes through
  // unchanged.
  auto bad = VaultSession::from_password_and_json("session password", as_bytes(R"([{"name":"n"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid secrets JSON: missing field `path`");
}

}  // namespace
}  // namespace quobe
