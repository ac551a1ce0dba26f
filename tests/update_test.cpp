// The update core against real minisign signatures made here by the minisign tool.
#include "update/update.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "build_config.hpp"

namespace quobe::update {
namespace {

namespace fs = std::filesystem;

// A pre-release on purpose: 2.1.0-beta.10 and the final 2.1.0 both have to rank above it, and
// 2.1.0-beta.3 below.
constexpr const char* kRunning = "2.1.0-beta.4";
constexpr const char* kPlatform = "linux-x86_64";
const fs::path kKeys = fs::path(QUOBE_TEST_FIXTURES) / "minisign";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a missing file shows up in the caller's checks.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A view without a copy: the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Wraps s for the shell in single quotes. A quote inside closes the string, adds an escaped quote
// and opens it again, so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Sorted, because a directory is listed in no fixed order and the tests compare the whole list.
std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two fixed key pairs (tests/fixtures/minisign) and packages signed with them at set-up
// time; shared by the tests of this file.
class Signed : public ::testing::Test {
 protected:
  static inline fs::path dir;

  // Runs once before the first test of the fixture. The directory is shared, so tests that install
  // something work in subdirectories of their own.
  static void SetUpTestSuite() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/quobe-update-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const char* file : {"release.pub", "release.key", "other.pub", "other.key"}) {
      fs::copy_file(kKeys / file, dir / file);
    }
    // Two small scripts stand for the packages. Their content matters only as signed bytes; the
    // version that counts is the one named in the signature's trusted comment.
    write_text(dir / "new.bin", "#!/bin/sh\necho 'version 2.1.1'\n");
    write_text(dir / "old.bin", "#!/bin/sh\necho 'version 2.1.0-beta.3'\n");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // The signature text of `file` by key `who`, with the trusted comment given.
  static std::string sign(const std::string& file, const std::string& comment, const std::string& who = "release",
                          bool legacy = false) {
    // The name depends on file, key and format, but not on the comment: signing new.bin twice with
    // the release key overwrites new.bin.release.minisig. Callers therefore keep the returned text
    // and not the path.
    fs::path sig = dir / (file + "." + who + (legacy ? ".legacy" : "") + ".minisig");
    // Without -l minisign signs a hash of the file, with it the file's bytes themselves; both
    // kinds have to verify. The -t text becomes the trusted comment, which the global signature
    // covers.
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                quoted((dir / who).string() + ".key") + " -m " + quoted((dir / file).string()) +
                                " -x " + quoted(sig.string()) + " -t " + quoted(comment) + " >/dev/null 2>&1";
    // Also fails when the minisign tool is not installed; the command is printed to help tell why.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_text(sig);
  }

  static PublicKey release_key() {
    Result<PublicKey> k = parse_public_key(read_text(dir / "release.pub"));
    EXPECT_TRUE(k) << k.error();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed parse is reported
    // above and an empty key is returned.
    return k ? *k : PublicKey{};
  }
};

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Ascending; the first row is the Semantic Versioning 2.0 text's own example chain.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "2.1.0-beta.4",     "2.1.0-beta.10",
                           "2.1.0",        "2.1.1",         "10.0.0",           "18446744073709551615.0.0"};
  // Compares every pair in both directions, itself included: the order of the positions is the
  // expected result. "1.0.0-beta.2" at 4 and "1.0.0-beta.11" at 5 must compare as less, which a
  // plain text comparison would get wrong.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      auto a = parse_semver(ordered[i]), b = parse_semver(ordered[j]);
      ASSERT_TRUE(a && b) << ordered[i] << " / " << ordered[j];
      EXPECT_EQ(compare_semver(*a, *b), i <=> j) << ordered[i] << " vs " << ordered[j];
    }
  }
  // Build metadata is kept but does not take part in the order, and unlike a numeric pre-release
  // part it may have leading zeros.
  auto with_build = parse_semver("2.1.0-beta.4+linux.001"), plain = parse_semver("2.1.0-beta.4");
  ASSERT_TRUE(with_build && plain);
  EXPECT_EQ(compare_semver(*with_build, *plain), std::strong_ordering::equal);
  EXPECT_EQ(with_build->build, "linux.001");
}

TEST(SemVer, MalformedVersionsAreRefused) {
  // 18446744073709551616 is 2^64, one more than the largest number in the ordered list above, so
  // it has to be refused and not wrap round to 0. Leading zeros are refused in the three numbers
  // and in numeric pre-release parts.
  for (const char* bad :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-beta..1", "1.0.0-beta.01", "1.0.0+",
        "1.0.0+a..b", "1.0.0-be ta", "1.0.0-ä", " 1.0.0", "1.0.x", "18446744073709551616.0.0", "-1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
  // "092a" is allowed despite its leading zero because the letter makes it an alphanumeric part,
  // not a number.
  for (const char* good : {"0.0.0", "1.0.0-0", "1.0.0-x-y.7z.092a", "1.0.0+001", "1.0.0-alpha+sha.5114f85"}) {
    EXPECT_TRUE(parse_semver(good)) << good;
  }
}

// In this raw string the \n is two characters, a JSON escape; the parser turns it into the line
// break that the signature check below expects.
const char* const kManifest = R"({
  "version": "2.1.1",
  "notes": "Faster search.",
  "pub_date": "2026-05-01T12:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.test/tovrin-quobe-2.1.1", "signature": "untrusted comment: x\n..."},
    "linux-aarch64": {"url": "https://example.test/tovrin-quobe-2.1.1-arm", "signature": "s"}
  }
})";

TEST(Manifest, ParsesTheDocumentedFormat) {
  Result<Manifest> m = parse_manifest(kManifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "2.1.1");
  EXPECT_EQ(m->notes, "Faster search.");
  EXPECT_EQ(m->pub_date, "2026-05-01T12:00:00Z");
  Result<Package> p = package_for(*m, "linux-x86_64");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->url, "https://example.test/tovrin-quobe-2.1.1");
  EXPECT_EQ(p->signature, "untrusted comment: x\n...");
  // A platform the manifest does not list is an error, not an empty package.
  EXPECT_FALSE(package_for(*m, "linux-riscv64"));
  // Holds only for a build that reports x86-64 Linux as its platform.
  EXPECT_EQ(platform_key(), "linux-x86_64");
}

TEST(Manifest, MalformedDocumentsAreRefusedWithAMessage) {
  // Each text is paired with a fragment its error must contain, so a document refused for the
  // wrong reason fails too. The last row is one byte over the limit and consists of spaces: it
  // would also be invalid JSON, yet the size has to be what is reported.
  const std::pair<std::string, const char*> cases[] = {
      {"", "not valid JSON"},
      {"{\"version\": \"2.1.1\",", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {"{\"platforms\": {}}", "\"version\" is missing"},
      {"{\"version\": 2, \"platforms\": {}}", "\"version\" is not a string"},
      {"{\"version\": \"2.1\", \"platforms\": {}}", "Invalid version"},
      {"{\"version\": \"2.1.1\"}", "\"platforms\" is not an object"},
      {"{\"version\": \"2.1.1\", \"notes\": null, \"platforms\": {}}", "\"notes\" is not a string"},
      {"{\"version\": \"2.1.1\", \"platforms\": {\"linux-x86_64\": \"https://x\"}}", "is not an object"},
      {"{\"version\": \"2.1.1\", \"platforms\": {\"linux-x86_64\": {\"signature\": \"s\"}}}", "\"url\" is missing"},
      {"{\"version\": \"2.1.1\", \"platforms\": {\"linux-x86_64\": {\"url\": \"https://x\", \"signature\": 1}}}",
       "\"signature\" is not a string"},
      {"{\"version\": \"2.1.1\", \"notes\": \"\xff\", \"platforms\": {}}", "not valid JSON"},
      {std::string(kMaxManifestBytes + 1, ' '), "larger than 1 MiB"},
  };
  for (const auto& [text, why] : cases) {
    Result<Manifest> m = parse_manifest(text);
    // Cuts the text in the failure message, since one case is over a megabyte long.
    ASSERT_FALSE(m) << text.substr(0, 80);
    EXPECT_NE(m.error().find("Malformed update manifest: "), std::string::npos) << m.error();
    EXPECT_NE(m.error().find(why), std::string::npos) << m.error();
  }
}

TEST(Manifest, CheckOffersOnlyANewerVersionWithAnHttpsPackage) {
  // Puts the arguments into the JSON without escaping, so they must contain no quotes or
  // backslashes.
  auto manifest = [](const std::string& version, const std::string& url) {
    return R"({"version": ")" + version + R"(", "platforms": {"linux-x86_64": {"url": ")" + url +
           R"(", "signature": "s"}}})";
  };
  const std::string https = "https://example.test/p";
  // These are successes without an offer: the outer result holds no error and the optional inside
  // it is empty. "+rebuild" differs from the running version only in build metadata and so is not
  // newer.
  for (const char* not_newer : {"2.1.0-beta.4", "2.1.0-beta.3", "2.0.9", "2.1.0-beta.4+rebuild"}) {
    auto r = check_manifest(manifest(not_newer, https), kRunning, "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << not_newer;
  }
  for (const char* newer : {"2.1.0-beta.10", "2.1.0", "2.1.1"}) {
    auto r = check_manifest(manifest(newer, https), kRunning, "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value()) << newer;
    EXPECT_EQ((*r)->version, newer);
  }
  for (const char* url : {"http://example.test/p", "file:///usr/bin/true", "https://", "//example.test/p", ""}) {
    auto r = check_manifest(manifest("2.1.1", url), kRunning, "linux-x86_64");
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().find("must use https"), std::string::npos) << r.error();
  }
  auto other_platform = check_manifest(manifest("2.1.1", https), kRunning, "linux-aarch64");
  ASSERT_FALSE(other_platform);
  EXPECT_NE(other_platform.error().find("no package for linux-aarch64"), std::string::npos);
}

std::string base64(std::string_view bytes) {
  // Base64 gives four characters for every three bytes begun: 113 and 114 bytes both need 38
  // groups, 152 characters. EVP_EncodeBlock also writes a terminating zero, which lands on the
  // string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(PublicKey, TheConfiguredKeyIsAMinisignPublicKeyFile) {
  std::string configured = build::kUpdatePublicKey;
  // 152 characters is the encoded length of a key file whose id prints with 16 or with 15 hex
  // digits, as the loop below shows.
  EXPECT_EQ(configured.size(), 152u);
  EXPECT_TRUE(parse_public_key_base64(configured));

  // The same form made from fixed key files: one whose id prints with 16 hex digits and one
  // whose id prints with 15 (a file one byte shorter, still a valid key).
  for (const char* name : {"release.pub", "short-id.pub"}) {
    SCOPED_TRACE(name);
    const std::string file = read_text(kKeys / name);
    const std::string b64 = base64(file);
    ASSERT_EQ(b64.size(), 152u);
    auto from_b64 = parse_public_key_base64(b64);
    auto from_file = parse_public_key(file);
    ASSERT_TRUE(from_b64 && from_file);
    // The text form and the Base64 form must give the same key and the same id.
    EXPECT_EQ(from_b64->key, from_file->key);
    EXPECT_EQ(from_b64->key_id, from_file->key_id);
    EXPECT_TRUE(parse_public_key_base64(base64(file.substr(0, file.size() - 1)))) << "the final newline is optional";

    // Any other Base64 letter decodes to a different (possibly still valid) key; what must be
    // refused is a character outside the alphabet, a cut key line, or a file that is no key.
    std::string outside = b64;
    outside[100] = '*';
    // Splits the file after its first newline: comment keeps that newline and key_line holds the
    // rest, so the cases below can join or drop either part.
    const std::string comment = file.substr(0, file.find('\n') + 1);
    const std::string key_line = file.substr(comment.size());
    // A decoded key line is 42 bytes: two for the algorithm, then 40 for the id and the key. "Ex"
    // plus 40 has the right length with another algorithm; "Ed" plus 39 has the right algorithm
    // but is only 41 bytes.
    const std::string bad[] = {
        std::string(),
        b64 + "====",                                                  // padding after the end
        outside,                                                       // a letter outside the alphabet
        base64(file.substr(0, file.size() - 6)),                       // the key line cut short
        base64(key_line),                                              // no comment line
        base64(file + "untrusted comment: x\n"),                       // a third line
        base64("untrusted comment: x\nRWQ=\n"),                        // a key line that is no key
        base64(comment + base64("Ex" + std::string(40, 'k')) + "\n"),  // another algorithm than Ed25519
        base64(comment + base64("Ed" + std::string(39, 'k')) + "\n"),  // a key one byte short
    };
    for (const std::string& text : bad) EXPECT_FALSE(parse_public_key_base64(text)) << text;
  }
}

TEST(TrustedComment, NamesOneVersionAndOneFile) {
  // Fields are separated by tabs or spaces and the name must start its field, so "myversion:" does
  // not count. Two versions give none, not the first one, because it would be unclear which is
  // meant.
  const std::pair<const char*, std::optional<std::string>> versions[] = {
      {"timestamp:1700000000\tfile:tovrin-quobe-linux-x86_64 version:2.1.1", "2.1.1"},
      {"version:2.1.0-beta.10", "2.1.0-beta.10"},
      {"timestamp:1700000000\tfile:tovrin-quobe\thashed", std::nullopt},
      {"version:2.1.1 version:2.1.2", std::nullopt},
      {"myversion:2.1.1", std::nullopt},
  };
  for (const auto& [comment, expected] : versions) EXPECT_EQ(trusted_version(comment), expected) << comment;
  // The same rules for the file name: "profile:" is not "file:", and two names give none.
  const std::pair<const char*, std::optional<std::string>> files[] = {
      {"timestamp:1700000000\tfile:tovrin-quobe-linux-x86_64\tversion:2.1.1", "tovrin-quobe-linux-x86_64"},
      {"file:tovrin-quobe-linux-aarch64 version:2.1.1", "tovrin-quobe-linux-aarch64"},
      {"timestamp:1700000000\tversion:2.1.1", std::nullopt},
      {"file:tovrin-quobe-linux-x86_64 file:tovrin-quobe-linux-aarch64", std::nullopt},
      {"profile:tovrin-quobe-linux-x86_64", std::nullopt},
  };
  for (const auto& [comment, expected] : files) EXPECT_EQ(trusted_file(comment), expected) << comment;
  // This is the name the signed comment has to carry for the platform, as the install test below
  // relies on.
  EXPECT_EQ(package_file_name("linux-x86_64"), "tovrin-quobe-linux-x86_64");
}

// Every refusal keeps the installed file exactly as it was.
TEST_F(Signed, OnlyAVerifiedNewerReleaseIsInstalled) {
  const std::string new_pkg = read_text(dir / "new.bin");
  const std::string old_pkg = read_text(dir / "old.bin");
  const std::string file = "file:tovrin-quobe-linux-x86_64";
  const std::string good = sign("new.bin", "timestamp:1700000000\t" + file + "\tversion:2.1.1");
  // The legacy format, with the two fields in the opposite order and separated by a space.
  const std::string good_legacy = sign("new.bin", "version:2.1.1 " + file, "release", true);
  const std::string by_other = sign("new.bin", file + " version:2.1.1", "other");
  const std::string old_signed = sign("old.bin", file + " version:2.1.0-beta.3");
  const std::string no_version = sign("new.bin", "timestamp:1700000000 " + file);
  const std::string same_version = sign("new.bin", file + " version:" + kRunning);
  // Signs the same bytes as the good one; only the file name in the comment differs, so the
  // refusal must come from that name.
  const std::string other_platform = sign("new.bin", "file:tovrin-quobe-linux-aarch64 version:2.1.1");
  const std::string no_platform = sign("new.bin", "file:tovrin-quobe version:2.1.1");
  const std::string no_file = sign("new.bin", "timestamp:1700000000 version:2.1.1");
  const std::string two_files = sign("new.bin", file + " file:tovrin-quobe-linux-aarch64 version:2.1.1");

  std::string tampered = new_pkg;
  // Flips one bit in the middle, which leaves the length unchanged.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string edited_comment = good;
  // 13 is the length of "version:2.1.1". The new text is equally long and well formed, so only the
  // global signature can reveal the change.
  edited_comment.replace(edited_comment.find("version:2.1.1"), 13, "version:2.1.2");
  std::string flipped_global = good;
  {
    // Change one character of the global signature (the last line) to another Base64 digit.
    std::size_t at = flipped_global.rfind('\n', flipped_global.size() - 2) + 5;
    // The search above starts before the final newline and finds the one that begins the last
    // line; 5 further on is that line's fifth character. Choosing between A and B makes sure it
    // really changes.
    flipped_global[at] = flipped_global[at] == 'A' ? 'B' : 'A';
  }

  // One attempt to install: the announced version is what the manifest claimed, while the
  // signature's trusted comment names the version that was signed.
  struct Case {
    const char* name;
    std::string signature;
    std::string package;
    std::string announced;
    const char* refusal;  // nullptr: installs
  };
  // The rows marked as an old release carry a valid signature. Announced as 2.1.0-beta.3 it is not
  // newer than the running version; announced as 2.1.1 it must fail because the signed version
  // differs from the announced one.
  const Case cases[] = {
      {"good prehashed signature", good, new_pkg, "2.1.1", nullptr},
      {"good legacy signature", good_legacy, new_pkg, "2.1.1", nullptr},
      {"tampered byte", good, tampered, "2.1.1", "does not match the downloaded package"},
      {"signature from another key", by_other, new_pkg, "2.1.1", "signed with a different key"},
      {"signature of another file", good, old_pkg, "2.1.1", "does not match the downloaded package"},
      {"truncated signature", good.substr(0, good.size() / 2), new_pkg, "2.1.1", "Invalid update signature"},
      {"signature missing its last character", good.substr(0, good.size() - 2), new_pkg, "2.1.1",
       "Invalid update signature"},
      {"empty signature", "", new_pkg, "2.1.1", "Invalid update signature: it is empty"},
      {"edited trusted comment", edited_comment, new_pkg, "2.1.1", "trusted comment is not authentic"},
      {"bad global signature", flipped_global, new_pkg, "2.1.1", "trusted comment is not authentic"},
      {"same version", same_version, new_pkg, kRunning, "is not newer than the running version"},
      {"older version", old_signed, old_pkg, "2.1.0-beta.3", "is not newer than the running version"},
      {"old release announced as newer", old_signed, old_pkg, "2.1.1",
       "signed package is version 2.1.0-beta.3, not the announced 2.1.1"},
      {"signature naming no version", no_version, new_pkg, "2.1.1", "does not name the version"},
      {"package of another platform", other_platform, new_pkg, "2.1.1",
       "The signed package is tovrin-quobe-linux-aarch64, not tovrin-quobe-linux-x86_64 for this platform"},
      {"file name without the platform", no_platform, new_pkg, "2.1.1",
       "The signed package is tovrin-quobe, not tovrin-quobe-linux-x86_64"},
      {"signature naming no file", no_file, new_pkg, "2.1.1", "does not name the file it was made for"},
      {"signature naming two files", two_files, new_pkg, "2.1.1", "does not name the file it was made for"},
  };

  const PublicKey key = release_key();
  const std::string installed = "#!/bin/sh\necho 'running 2.1.0-beta.4'\n";
  // Each case starts from a new directory with the same installed file, so an earlier success
  // cannot hide a later change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target_dir = dir / "install";
    fs::remove_all(target_dir);
    fs::create_directory(target_dir);
    fs::path target = target_dir / "tovrin-quobe";
    write_text(target, installed);
    // An unusual mode, so that an install that used a default such as 0755 would be noticed.
    ASSERT_EQ(chmod(target.c_str(), 0751), 0);

    Status s = verify_release(key, c.signature, bytes_of(c.package), c.announced, kRunning, kPlatform);
    // Installs only after the signature, version and platform were accepted; s then holds the
    // result of whichever step came last.
    if (s) s = install_executable(target, bytes_of(c.package));

    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0751u) << "the executable keeps its mode";
    EXPECT_EQ(dir_entries(target_dir), std::vector<std::string>{"tovrin-quobe"}) << "no temporary file is left";
    if (c.refusal == nullptr) {
      EXPECT_TRUE(s) << s.error();
      EXPECT_EQ(read_text(target), c.package);
    } else {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().find(c.refusal), std::string::npos) << s.error();
      EXPECT_EQ(read_text(target), installed);
    }
  }
  // The same package is what the other platform's check accepts.
  EXPECT_TRUE(verify_release(key, other_platform, bytes_of(new_pkg), "2.1.1", kRunning, "linux-aarch64"));
}

TEST_F(Signed, EveryPrefixOfASignatureFileIsRefusedCleanly) {
  const std::string good = sign("new.bin", "file:tovrin-quobe-linux-x86_64\tversion:2.1.1");
  const std::string pkg = read_text(dir / "new.bin");
  const PublicKey key = release_key();
  // Stops before the length that lacks just the final newline, since that one is accepted below. n
  // starts at 0, so the empty text is covered.
  for (std::size_t n = 0; n < good.size() - 1; ++n) {
    Result<Signature> sig = parse_signature(good.substr(0, n));
    // A cut inside the trusted comment still parses; the global signature then fails.
    if (sig) {
      EXPECT_FALSE(verify_signature(key, *sig, bytes_of(pkg))) << n;
    }
  }
  EXPECT_TRUE(verify_release(key, good, bytes_of(pkg), "2.1.1", kRunning, kPlatform));
  EXPECT_TRUE(verify_release(key, good.substr(0, good.size() - 1), bytes_of(pkg), "2.1.1", kRunning, kPlatform))
      << "the final newline is optional";
}

// Runs fn in a child process and returns the message it reports.
std::string in_child(const std::function<std::string()>& fn) {
  // The callers drop privileges or set a file size limit, which cannot be undone in general; in a
  // child the change ends with it and the other tests keep their rights.
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    // The child only writes. It leaves through _exit, so the exit handlers and stream buffers
    // inherited from the test program are not run or flushed a second time.
    close(pipefd[0]);
    std::string message = fn();
    if (write(pipefd[1], message.data(), message.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent has to close its copy of the write end, otherwise read would never see end of file
  // and the loop would wait forever.
  close(pipefd[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waits only after reading everything: a child with a message larger than the pipe's buffer
  // would block in write while the parent waited for it.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST_F(Signed, AnUnwritableLocationPointsToThePackageManager) {
  fs::path base = dir / "system";
  fs::create_directories(base / "bin");
  fs::path target = base / "bin" / "tovrin-quobe";
  write_text(target, "system copy");
  // mkdtemp creates the directory for its owner alone. Another user needs search permission on
  // every level to reach the target, so that the refusal is about writing to bin.
  chmod(dir.c_str(), 0755);
  chmod(base.c_str(), 0755);
  // Readable and searchable but not writable, so no file can be created or replaced in it.
  chmod((base / "bin").c_str(), 0555);
  const std::string pkg = read_text(dir / "new.bin");
  // The package was read before this point, while the test still had its own rights. The group is
  // dropped before the user, because after setuid the process could no longer change its group.
  std::string message = in_child([&] {
    // Root writes anywhere; drop to an unprivileged user as a packaged install would see.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("could not drop root");
    Status pre = check_installable(target);
    Status s = install_executable(target, bytes_of(pkg));
    if (pre || s) return std::string("installed");
    // The check made in advance and the real install must give the same message, so the user is
    // told the same at either point.
    if (pre.error() != s.error()) return "pre-check and install disagree: " + pre.error() + " / " + s.error();
    return s.error();
  });
  // Makes bin writable again, so the clean-up after the last test can delete what is in it.
  chmod((base / "bin").c_str(), 0755);
  EXPECT_NE(message.find((base / "bin").string() + " is not writable"), std::string::npos) << message;
  EXPECT_NE(message.find("through the system's package manager"), std::string::npos) << message;
  EXPECT_EQ(read_text(target), "system copy");
  EXPECT_EQ(dir_entries(base / "bin"), std::vector<std::string>{"tovrin-quobe"});
}

TEST_F(Signed, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  fs::path target_dir = dir / "full";
  fs::create_directories(target_dir);
  fs::path target = target_dir / "tovrin-quobe";
  write_text(target, "current");
  // Four times the limit of 16 KiB set in the child, so writing starts well and then fails.
  const std::string big(64 * 1024, 'x');
  std::string message = in_child([&] {
    // A file size limit makes write() fail half-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    // The signal for exceeding this limit would by default kill the child; as it is ignored, write
    // returns an error that the install can report.
    rlimit limit{16 * 1024, 16 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    Status s = install_executable(target, bytes_of(big));
    return s ? std::string("installed") : s.error();
  });
  EXPECT_NE(message.find("Cannot install the update: writing "), std::string::npos) << message;
  // This is the system's text for EFBIG, so the message must pass on the cause of the failed
  // write.
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  // The old content is intact although part of the new one was written, so the writing must not
  // happen in the target itself.
  EXPECT_EQ(read_text(target), "current");
  EXPECT_EQ(dir_entries(target_dir), std::vector<std::string>{"tovrin-quobe"});
}

TEST(PackageManager, ComesFromTheOsReleaseFile) {
  // Values may be quoted or bare, and ID need not come first. An ID without a rule of its own
  // falls back to the words in ID_LIKE: "pop" finds "ubuntu debian" and gives apt. An unknown
  // system and an empty file give an empty name, not a guess.
  const std::pair<const char*, const char*> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "apt"},
      {"ID=ubuntu\nID_LIKE=debian\n", "apt"},
      {"ID=pop\nID_LIKE=\"ubuntu debian\"\n", "apt"},
      {"ID=fedora\n", "dnf"},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "dnf"},
      {"ID=endeavouros\nID_LIKE=arch\n", "pacman"},
      {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "zypper"},
      {"ID=alpine\n", "apk"},
      {"ID=plan9\n", ""},
      {"", ""},
  };
  for (const auto& [text, manager] : cases) EXPECT_EQ(package_manager_from_os_release(text), manager) << text;
}

}  // namespace
}  // namespace quobe::update
