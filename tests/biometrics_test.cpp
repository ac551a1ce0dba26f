/*
 * Checks master-password hashing at two levels: PHC strings are parsed, held to cost limits and
 * verified directly, then the same rules are met again through a real vault_config.json in a test
 * directory. Many of the strings come from libargon2's own encoder and are then edited in one
 * place, so a failing case points at one rule. The tests keep three outcomes apart: true, false
 * for a password or parameters that do not match, and an error for input that cannot be used.
 * Order matters within the file-based tests, because a successful verification may itself rewrite
 * the configuration.
 */
#include "biometrics/biometrics.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "crypto/crypto.hpp"
#include "vault_test_support.hpp"

namespace quobe::biometrics {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file. The temporary stream is destroyed at the end of the statement, so the
// content is flushed and closed before the caller's next line reads it.
void put(const std::filesystem::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// A PHC string made by libargon2's own encoder, with small parameters so it is cheap.
std::string reference_phc(argon2_type type, std::uint32_t version, std::string_view password, std::uint32_t m = 64,
                          std::size_t hash_len = 32) {
  // The fixed 16-byte salt encodes to the 22 Base64 characters beginning "MDEy", which the
  // bad-salt case below finds and replaces. Changing it breaks that edit.
  const std::string salt = "0123456789abcdef";
  std::string encoded(256, '\0');
  EXPECT_EQ(argon2_hash(1, m, 1, password.data(), password.size(), salt.data(), salt.size(), nullptr, hash_len,
                        encoded.data(), encoded.size(), type, version),
            ARGON2_OK);
  // The encoder writes a NUL-terminated string into the 256-byte buffer. Without the cut, the
  // trailing NULs would become part of the PHC text.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// Removes the first occurrence only. `part` must be present: otherwise find gives npos and erase
// throws std::out_of_range, so a stale edit cannot pass unnoticed.
std::string erase(std::string s, std::string_view part) {
  s.erase(s.find(part), part.size());
  return s;
}

// A parse failure is recorded as a test failure, not just returned as false. Cases expecting false
// therefore prove that the string parsed and that verify_phc turned it down.
bool verify(std::string_view phc, std::string_view password) {
  auto parsed = parse_phc(phc);
  EXPECT_TRUE(parsed) << phc << ": " << parsed.error();
  return parsed && verify_phc(*parsed, password);
}

TEST(PhcVerification, TakesEverythingFromTheStoredString) {
  const std::string id19 = reference_phc(Argon2_id, ARGON2_VERSION_13, "pw");
  const std::string id16 = reference_phc(Argon2_id, ARGON2_VERSION_10, "pw");
  struct Case {
    std::string what, phc, password;
    bool expected;
  };
  // The library constants are 0x13 and 0x10, written as v=19 and v=16. With the version removed,
  // 19 is assumed, so the string hashed under 16 no longer matches its own password. Offset 9 is
  // the length of "$argon2id", where the version field starts. The salt "abcde" uses only Base64
  // characters, but no whole number of bytes encodes to five of them.
  const Case cases[] = {
      {"argon2id v19", id19, "pw", true},
      {"wrong password", id19, "pW", false},
      {"argon2i", reference_phc(Argon2_i, ARGON2_VERSION_13, "pw"), "pw", true},
      {"argon2d v16", reference_phc(Argon2_d, ARGON2_VERSION_10, "pw"), "pw", true},
      {"no version means 19", erase(id19, "$v=19"), "pw", true},
      {"no version is not 16", erase(id16, "$v=16"), "pw", false},
      {"other version", erase(id19, "$v=19").insert(9, "$v=18"), "pw", false},
      {"other algorithm", "$scrypt" + id19.substr(9), "pw", false},
      {"missing parameter", erase(id19, ",p=1"), "pw", false},
      {"extra parameter", std::string(id19).insert(id19.find(",p=1") + 4, ",keyid=abc"), "pw", false},
      {"memory below the minimum", std::string(id19).replace(id19.find("m=64"), 4, "m=4"), "pw", false},
      {"salt not Base64", std::string(id19).replace(id19.find("MDEy"), 22, "abcde"), "pw", false},
      {"output below 10 bytes", reference_phc(Argon2_id, ARGON2_VERSION_13, "pw", 64, 8), "pw", false},
      {"no hash", id19.substr(0, id19.rfind('$')), "pw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.phc, c.password), c.expected) << c.what << ": " << c.phc;
}

TEST(PhcVerification, CostsBeyondTheLimitsAreRefusedBeforeAnyHashing) {
  struct Case {
    std::string_view params;
    std::optional<std::string_view> refusal;  // nullopt: within the limits
  };
  // The first row sits exactly on all three limits, which are inclusive; the later rows step past
  // one limit at a time. 4294967296 is 2^32 and would wrap to 0 in a 32-bit integer, so the check
  // must see the full number and report it as written.
  const Case cases[] = {
      {"m=1048576,t=64,p=16", std::nullopt},
      {"m=19456,t=2,p=1", std::nullopt},
      {"m=1048577,t=2,p=1", "memory cost m=1048577 is above the limit of 1048576 KiB"},
      {"m=4194304,t=2,p=1", "memory cost m=4194304 is above the limit of 1048576 KiB"},
      {"m=19456,t=65,p=1", "time cost t=65 is above the limit of 64"},
      {"m=19456,t=4294967295,p=1", "time cost t=4294967295 is above the limit of 64"},
      {"m=19456,t=2,p=17", "parallelism p=17 is above the limit of 16"},
      {"m=99999999999,t=2,p=1", "memory cost m=99999999999 is above the limit of 1048576 KiB"},
      {"m=4294967296,t=2,p=1", "memory cost m=4294967296 is above the limit of 1048576 KiB"},
      {"m=x,t=02,p=1", std::nullopt},  // malformed, not costly: verify_phc says false
  };
  for (const auto& c : cases) {
    // Only the parameters vary. The 22-character salt and 43-character hash have the lengths of 16
    // and 32 bytes, so the parse succeeds and the cost check alone decides the result.
    const std::string text =
        "$argon2id$v=19$" + std::string(c.params) + "$MDEyMzQ1Njc4OWFiY2RlZg$" + std::string(43, 'A');
    auto phc = parse_phc(text);
    ASSERT_TRUE(phc) << text;
    Status s = check_phc_cost(*phc);
    EXPECT_EQ(s.ok(), !c.refusal) << c.params;
    if (!s && c.refusal) {
      EXPECT_EQ(s.error(), *c.refusal);
    }
  }
}

TEST(MasterPassword, AStoredHashBeyondTheCostLimitsIsAConfigurationError) {
  test::TempDir dir;
  // Cheap enough to compute, so a build without the limits answers false instead.
  for (std::string_view params : {"m=64,t=65,p=1", "m=136,t=1,p=17"}) {
    // m=136 is 8 KiB for each of 17 lanes, the least memory Argon2 accepts for them. That leaves
    // the parallelism limit as the only reason to refuse the second row.
    put(dir.path / "vault_config.json", R"({"password_hash":"$argon2id$v=19$)" + std::string(params) +
                                            R"($MDEyMzQ1Njc4OWFiY2RlZg$)" + std::string(43, 'A') + R"("})");
    auto r = verify_master_password(dir.path, "whatever password");
    ASSERT_FALSE(r) << params << " answered " << (r ? (*r ? "true" : "false") : "");
    EXPECT_TRUE(r.error().starts_with("Invalid stored password hash: ")) << r.error();
    EXPECT_NE(r.error().find("is above the limit of"), std::string::npos) << r.error();
  }
}

// These fail in parse_phc itself, unlike well-formed strings with unsupported values, which parse
// and then verify as false. The line is fine: v=x is refused here, while m=x parses in the cost
// test, and a salt of "abc" is refused while "abcde" parses.
TEST(PhcVerification, MalformedStringsAreErrors) {
  for (std::string_view bad :
       {"", "argon2id$v=19", "$", "$Argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",
        "$argon2id$v=x$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",
        "$argon2id$v=19$m=8,,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",
        "$argon2id$v=19$m=8,m=9,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo", "$argon2id$v=19$m=8,t=1,p=1$abc$aGFzaGhhc2hoYXNo",
        "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFz*GhhcQ",
        "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo$more"}) {
    EXPECT_FALSE(parse_phc(bad)) << bad;
  }
}

TEST(VaultConfig, ReaderRefusesMissingRepeatedAndMistypedMembers) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> hash;  // nullopt: an error
  };
  // Only top-level members count: the numeric password_hash nested inside "more" is neither a
  // duplicate nor a type error.
  const Case cases[] = {
      {R"({"password_hash":"h"})", "h"},
      {R"( {"other":1,"password_hash":"h","more":[{"password_hash":2}]} )", "h"},
      {"{}", std::nullopt},
      {R"({"password_hash":"a","password_hash":"b"})", std::nullopt},
      {R"({"password_hash":5})", std::nullopt},
      {R"(["password_hash"])", std::nullopt},
      {R"({"password_hash":"h"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_vault_config(c.text);
    EXPECT_EQ(r.ok(), c.hash.has_value()) << c.text;
    if (r && c.hash) {
      EXPECT_EQ(*r, *c.hash);
    }
  }
  // The exact wording matters because verify_master_password passes it on behind its own "Failed
  // to parse vault config: " prefix.
  EXPECT_EQ(parse_vault_config("{}").error(), "missing field `password_hash`");
  EXPECT_EQ(parse_vault_config(R"({"password_hash":"a","password_hash":"b"})").error(),
            "duplicate field `password_hash`");
  EXPECT_EQ(serialize_vault_config("$x"), R"({"password_hash":"$x"})");
}

TEST(MasterPassword, MinimumLengthCountsBytes) {
  test::TempDir dir;
  // The second entry is three characters in six bytes. The accepted password below has only four
  // characters but eight bytes, so the limit is on bytes although the message speaks of
  // characters.
  for (std::string_view too_short : {"1234567", "\xc3\xa9\xc3\xa9\xc3\xa9", ""}) {
    Status s = set_master_password(dir.path, too_short);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Master password must be at least 8 characters");
  }
  EXPECT_FALSE(is_vault_initialized(dir.path)) << "nothing is written for a refused password";
  EXPECT_TRUE(set_master_password(dir.path, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));  // four 2-byte characters
  EXPECT_TRUE(is_vault_initialized(dir.path));
}

TEST(MasterPassword, RecordsASaltedArgon2idPhcStringOwnerOnly) {
  test::TempDir dir;
  EXPECT_FALSE(is_vault_initialized(dir.path));
  // An absent configuration answers false, not an error.
  EXPECT_EQ(verify_master_password(dir.path, "anything at all").value(), false) << "no vault set up";

  ASSERT_TRUE(set_master_password(dir.path, "12345678"));
  const std::string first = slurp(dir.path / "vault_config.json");
  ASSERT_TRUE(set_master_password(dir.path, "12345678"));
  const std::string second = slurp(dir.path / "vault_config.json");
  EXPECT_NE(first, second) << "each recording draws a new salt";

  auto hash = parse_vault_config(second);
  ASSERT_TRUE(hash);
  EXPECT_EQ(second, R"({"password_hash":")" + *hash + R"("})");
  // 31 characters of prefix up to and including the "$" before the salt, 22 of salt, one "$" and
  // 43 of hash make 97.
  EXPECT_EQ(hash->size(), 97u);
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(hash->find('$', 31), 31u + 22u) << "22 salt characters, then 43 hash characters";
  // The reference implementation reads what we wrote.
  EXPECT_EQ(argon2id_verify(hash->c_str(), "12345678", 8), ARGON2_OK);

  EXPECT_EQ(verify_master_password(dir.path, "12345678").value(), true);
  EXPECT_EQ(verify_master_password(dir.path, "12345679").value(), false);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "vault_config.json").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MasterPassword, LegacyDigestMatchesOnceThenBecomesPhc) {
  test::TempDir dir;
  const auto config = dir.path / "vault_config.json";
  // SHA-256 of "legacy password 1", lower case.
  const std::string digest = "3574864760a7003b5702c10197854b0605a09fb8c2ae40c1c425be54a31cbf17";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // An upper-case digest gives false, whereas 64 characters that are not hexadecimal are an error
  // in the test further down.
  put(config, R"({"password_hash":")" + upper + R"("})");
  EXPECT_EQ(verify_master_password(dir.path, "legacy password 1").value(), false) << "upper case never matches";

  put(config, R"({"note":"kept apart","password_hash":")" + digest + R"("})");
  EXPECT_EQ(verify_master_password(dir.path, "legacy password 2").value(), false);
  EXPECT_NE(slurp(config).find(digest), std::string::npos) << "a miss leaves the digest alone";
  // The match also rewrites the file: the digest is replaced by a PHC string, so the later check
  // of the same password goes through Argon2id.
  EXPECT_EQ(verify_master_password(dir.path, "legacy password 1").value(), true);
  auto upgraded = parse_vault_config(slurp(config));
  ASSERT_TRUE(upgraded);
  EXPECT_TRUE(upgraded->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *upgraded;
  EXPECT_EQ(verify_master_password(dir.path, "legacy password 1").value(), true);

  // A legacy password below today's minimum cannot be re-hashed.
  put(config, R"({"password_hash":"f9b0078b5df596d2ea19010c001bbd009e651de2c57e8fb7e355f31eb9d3f739"})");
  // The digest matches, but the upgrade applies the eight-byte minimum and its error is returned
  // in place of true.
  auto short_one = verify_master_password(dir.path, "short");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "Master password must be at least 8 characters");
}

TEST(MasterPassword, BrokenConfigurationsAreErrorsNotWrongPasswords) {
  test::TempDir dir;
  const auto config = dir.path / "vault_config.json";
  struct Case {
    std::string content;
    std::string prefix;
  };
  // The invalid UTF-8 byte counts as a read failure, not a parse failure. The last two rows each
  // miss the digest form by one property: 64 characters that are not hexadecimal, then hexadecimal
  // that is one character short. Neither is a PHC string either, so both are reported as invalid
  // hashes.
  const Case cases[] = {
      {"{}", "Failed to parse vault config: missing field `password_hash`"},
      {R"({"password_hash":"a","password_hash":"b"})", "Failed to parse vault config: duplicate field"},
      {"{\"password_hash\":\"\xff\"}", "Failed to read vault config: "},
      {"not json", "Failed to parse vault config: "},
      {R"({"password_hash":")" + std::string(64, 'g') + R"("})", "Invalid stored password hash: "},
      {R"({"password_hash":")" + std::string(63, 'a') + R"("})", "Invalid stored password hash: "},
  };
  for (const auto& c : cases) {
    put(config, c.content);
    auto r = verify_master_password(dir.path, "whatever password");
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
  // The file left by the last case must go first, since a directory cannot be created over it. The
  // directory then exists under the right name but cannot be read as a file.
  std::filesystem::remove(config);
  std::filesystem::create_directory(config);
  EXPECT_TRUE(is_vault_initialized(dir.path)) << "any kind of file counts";
  auto r = verify_master_password(dir.path, "whatever password");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read vault config: ")) << r.error();
}

}  // namespace
}  // namespace quobe::biometrics
