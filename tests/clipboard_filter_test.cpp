#include "clipboard_filter/clipboard_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quobe::clipboard_filter {
namespace {

struct Row {
  std::string why;
  std::string text;
  bool sensitive;
};

// Concatenated runs of one byte each, in order.
std::string runs(std::initializer_list<std::pair<char, int>> parts) {
  std::string s;
  for (auto [c, n] : parts) s.append(static_cast<std::size_t>(n), c);
  return s;
}

// 19 distinct bytes over 185 bytes: '/' 22 times, 'A' 10 times, 'B'..'R' 9 times each
// gives 4.19989 bits per byte; moving one '/' to 'R' gives 4.20627.
std::string entropy_fixture(int slashes, int last_run) {
  std::string s = runs({{'/', slashes}, {'A', 10}});
  for (char c = 'B'; c < 'R'; ++c) s.append(9, c);
  s.append(static_cast<std::size_t>(last_run), 'R');
  return s;
}

// Random fixtures, checked to contain none of the patterns in any letter case.
const std::string kToken40 = "pTyGJMuHbEL31IeL2HPcHyGcFRl1SPnXNYvMIHa/";  // 29 distinct bytes, 4.72 bits
const std::string kAlnum60 = "ribxUdl7dXTPyLsxPFkThf4VucSmEHgaKwVJ7faC9qEwjky40UVsWmflzdE1";
const std::string kAlnum55 = "F8ResqEDusTpkr0cStY4qWB8dWKnHfDNxSIvPZZ63fFKcZjR4I0b3jR";
const std::string kHex40 = "dbc74254770f58904dba41ecccc3fc1626e53a13";
const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kToken32 = "0123456789+/ABCDEFGHIJKLMNOPQRST";  // 5 bits per byte

// Every pattern, each in a letter case other than the list's.
const char* const kCasedPatterns[] = {
    "-----begin",   "Private Key", "GHP_",          "GitHub_Pat_",   "SK-PROJ-", "Sk-Live-",
    "sK-aNt-",      "XOXB-",       "XoXp-",         "akia",          "Asia",     "aws_secret_access_key",
    "Database_Url", "MYSQL://",    "PostgreSQL://", "POSTGRES://",   "Amqp://",  "MongoDB+SRV://",
    "MONGODB://",   "Redis://",    "SECRET_KEY",    "Client_Secret", "API_KEY",  "bearer ",
    "bASIC "};
static_assert(std::size(kCasedPatterns) == 25);

std::vector<Row> rows() {
  std::vector<Row> r = {
      // Size limit and emptiness (step 1).
      {"20,001 bytes are sensitive unread", std::string(20001, 'a'), true},
      {"20,000 bytes are examined (too long for a token)", std::string(20000, 'a'), false},
      {"the limit counts the untrimmed text", std::string(19990, 'a') + std::string(11, ' '), true},
      {"empty", "", true},
      {"ASCII white space only", " \t\r\n\v\f ", true},
      {"Unicode white space only", "\u00a0\u3000\u2028\u0085\u1680\u2000\u200a\u202f\u205f", true},

      // Patterns win over every later rule (step 2).
      {"connection string with user, password and host", "postgresql://admin:hunter2@db.example.com:5432/app", true},
      {"basic in a sentence", "this is a Basic setup", true},
      {"bearer in a sentence", "send it as BEARER abc", true},
      {"trailing space of the pattern is trimmed away", "it is so basic ", false},
      {"near miss: underscores where the prefix has hyphens", "my sk_live_ thing", false},
      {"near miss: hyphen where the prefix has an underscore", "the ghp-123 ref", false},

      // Plain texts (steps 3 to 6).
      {"e-mail address", "jane.doe@example.com", false},
      {"sentence", "the quick brown fox", false},
      {"multi-line", "line1\nline2", false},
      {"tab inside a token", kToken40.substr(0, 20) + "\t" + kToken40.substr(20), false},
      {"web address", "https://example.com/path?q=" + kToken40, false},
      {"file name", "config.json", false},
      {"token ending in .json", kToken40 + ".json", false},
      {"token ending in .md", kToken40 + ".md", false},
      {"token ending in .ts", kToken40 + ".ts", false},
      {"token ending in .tsx", kToken40 + ".tsx", false},
      {"file extensions are case-sensitive", kToken40 + ".JSON", true},

      // Identifiers (step 7) and the token window (step 8).
      {"identifier", "handleClipboardChange", false},
      {"identifier of 55 bytes despite its entropy", kAlnum55, false},
      {"56 bytes are no identifier any more", kAlnum55 + "x", true},
      {"mixed-case letters only, 32 bytes: identifier", kBase64Alphabet.substr(0, 32), false},
      {"60 random letters and digits", kAlnum60, true},
      {"31-byte token", kToken32.substr(0, 31), false},
      {"32-byte token", kToken32, true},
      {"256-byte token", kBase64Alphabet + kBase64Alphabet + kBase64Alphabet + kBase64Alphabet, true},
      {"257-byte token", kBase64Alphabet + kBase64Alphabet + kBase64Alphabet + kBase64Alphabet + "A", false},

      // Token alphabet (step 9) and entropy (step 10).
      {"random 40-byte token", kToken40, true},
      {"same token padded with Unicode white space", "\u00a0\u3000" + kToken40 + "\u2029\t", true},
      {"same token with one space", kToken40.substr(0, 20) + " " + kToken40.substr(20), false},
      {"same token with a character outside the alphabet", kToken40.substr(0, 20) + "~" + kToken40.substr(20), false},
      {"at sign without a full stop", kToken40.substr(0, 20) + "@" + kToken40.substr(20), false},
      {"non-breaking space inside", kToken40.substr(0, 20) + "\u00a0" + kToken40.substr(20), false},
      {"40 hex digits: at most 4 bits", kHex40, false},
      {"entropy just below 4.2", entropy_fixture(22, 9), false},
      {"entropy just above 4.2", entropy_fixture(21, 10), true},
  };

  for (const char* p : kCasedPatterns)
    r.push_back({std::string("pattern ") + p, std::string("see ") + p + "x here", true});
  return r;
}

TEST(ClipboardFilter, IsSensitiveTable) {
  for (const Row& row : rows()) {
    EXPECT_EQ(is_sensitive(row.text), row.sensitive) << row.why << " (" << row.text.size() << " bytes)";
  }
}

// Known secret shapes are sensitive whatever their length or entropy; the texts below them
// look alike but are ordinary, and must stay out of the way of the history.
TEST(ClipboardFilter, KnownSecretShapesAndTheirLookAlikes) {
  const Row table[] = {
      {"GitHub OAuth token", "gho_abc", true},
      {"GitHub user-to-server token", "ghu_1", true},
      {"GitHub server-to-server token in a sentence", "use ghs_16C7e42F292c6912E7710c838347Ae178B4a now", true},
      {"GitHub refresh token", "ghr_x", true},
      {"GitHub fine-grained token", "github_pat_11ABC", true},
      {"Stripe live secret key", "sk_live_4eC39Hq", true},
      {"Stripe restricted key", "rk_live_abc", true},
      {"Stripe test key", "sk_test_short", true},
      {"Google API key", "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", true},
      {"Slack app token", "xoxa-2-abc", true},
      {"Slack refresh token", "xoxr-1", true},
      {"Slack legacy token", "token is xoxs-12", true},
      {"short JWT", "eyJhbGciOiJub25lIn0.e30.", true},
      {"JWT in a header line", "Authorization eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", true},
      {"JWT header with a space", "eyAiYWxnIjogIkhTMjU2IiB9.e30.x", true},
      {"URL with a password", "https://alice:s3cret@example.com/path", true},
      {"URL with only a password", "rediss://:pw@cache.internal:6380", true},
      {"URL with a password in prose", "clone ftp://bob:x@files.example.org today", true},
      {"OpenSSH private key body", "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ", true},
      {"PuTTY key file", "PuTTY-User-Key-File-3: ssh-ed25519", true},
      {"PEM private key of another kind", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----",
       true},
      {"env assignment", "GITHUB_TOKEN=abcdefgh", true},
      {"export with spaces and quotes", "export DB_Password = \"hunter2!x\"", true},
      {"JSON member", "{\"apiKey\": \"12345678\"}", true},
      {"JSON client secret", "\"client-Secret\":\"aaaaaaaa\"", true},
      {"assignment among other lines", "HOST=db\nPORT=5432\nADMIN_PASSWORD=correct-horse\n", true},

      {"git commit id", "3a9745e0c9d1f2b4a6e8c0d2f4b6a8c0e2d4f6b8", false},
      {"UUID", "550e8400-e29b-41d4-a716-446655440000", false},
      {"plain URL", "https://example.com/docs/page?id=42#top", false},
      {"URL with a user only", "ssh://git@github.com/org/repo.git", false},
      {"file path", "/home/user/projects/app/src/main.cpp", false},
      {"timestamp", "2026-12-16T21:39:04Z", false},
      {"e-mail address", "jane.doe@example.com", false},
      {"prose about tokens", "Rotate the token and the secret key each month, then tell the team.", false},
      {"Markdown table", "| Name | Value |\n|---|---|\n| token | 12 |", false},
      {"shell command without an assignment", "grep -rn --include=*.ts 'password' src/ | head -20", false},
      {"short assigned value", "API_TOKEN=abc1234", false},
      {"comparison, not an assignment", "if (token == secretValue123) return;", false},
      {"name not ending in a secret word", "KEYBOARD_LAYOUT=us,de", false},
      {"prefix inside another word", "the tags_live_abc and agho_x ids", false},
      {"prefix without a token after it", "my sk_live_ thing", false},
      {"AIza too short", "AIzaShortKey", false},
      {"dotted name, not a JWT", "config.local.settings", false},
      {"version number", "v2.1.0-beta.4", false},
  };
  for (const Row& row : table) EXPECT_EQ(is_sensitive(row.text), row.sensitive) << row.why << ": " << row.text;
}

TEST(ClipboardFilter, PatternsAreFoundAtEveryOffsetOfALongerText) {
  // Long enough that some offsets fall in the vectorised blocks and some in the tail.
  std::string filler;
  while (filler.size() < 48) filler += ". ";
  ASSERT_FALSE(is_sensitive(filler));
  for (std::string_view p : kCasedPatterns) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      std::string text = filler.substr(0, at) + std::string(p) + filler.substr(at) + "x";
      EXPECT_TRUE(is_sensitive(text)) << p << " at " << at;
    }
  }
}

TEST(ClipboardFilter, IsLikelyIdentifierTable) {
  const std::pair<std::string, bool> cases[] = {
      {"handleClipboardChange", true},
      {"MAX_retry_Count2", true},
      {"Ab3-_xyz", true},
      {"Abcdefg", false},  // 7 bytes
      {kAlnum55, true},
      {kAlnum55 + "x", false},
      {"alllowercase", false},
      {"ALLUPPER_1", false},
      {"has Space Ab", false},
      {"dotted.Name", false},
      {"Caf\u00e9Latte", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_likely_identifier(text), expected) << text;
}

TEST(ClipboardFilter, TrimKeepsInnerWhiteSpaceAndInvalidBytes) {
  EXPECT_EQ(trim_white_space("\u3000 a \u00a0b\u2028\n"), "a \u00a0b");
  EXPECT_EQ(trim_white_space("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes are not white space
  EXPECT_EQ(trim_white_space("x\xE2\x80"), "x\xE2\x80");  // a cut-off U+2000 is not either
}

}  // namespace
}  // namespace quobe::clipboard_filter
