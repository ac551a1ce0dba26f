/*
 * Decides whether an offered release may replace the running program and then replaces it. The
 * bytes of a fetched manifest go through check_manifest, which parses them, compares versions and
 * picks the platform's package; nothing is downloaded here. verify_release then takes the package
 * bytes with their signature text and repeats the version test, so it does not depend on an
 * earlier check. Only after it succeeds should install_executable be given the same bytes, since
 * that function checks no signature itself. The functions keep no state between calls and report
 * failures as error values.
 */
#include "update/update.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.hpp"
#include "base/text.hpp"

namespace quobe::update {
namespace {

// ---- text helpers

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// At most `max` bytes of a text quoted in an error, never ending inside a UTF-8 character:
// the page shows the error, and a cut character would spoil the whole text.
std::string clip(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  // The loop moves the cut back while the first byte to be dropped is a continuation byte: for 61
  // 62 E2 82 AC and max 3, byte 3 is 82, so the cut moves to 2 and only 61 62 remain.
  return std::string(text.substr(0, max));
}

// Strict Base64 (standard alphabet, padded, canonical); nothing on any deviation.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
  // Gives -1 for every character outside the alphabet, the equals sign included, so padding
  // anywhere but at the end of the last group fails the decode.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (is_digit(c)) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = 0;
    // Each group of four characters carries 24 bits. "QQ==" has pad 2: Q is 16, the group becomes
    // 0x410000 and only the byte 0x41 is written. "QR==" would give 0x411000, whose low 16 bits
    // are not zero, and is refused below.
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : value(in[i + static_cast<std::size_t>(k)]);
      if (v < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits hidden under the padding must be zero, or two texts would mean one key.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

// ---- OpenSSL

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Only a result of exactly 1 counts as verified, because OpenSSL reports some errors as negative
// values. No digest is named since Ed25519 does its own hashing, and kEmpty gives an empty message
// a pointer that is not null. Failures are cleared from the thread's OpenSSL error queue so that a
// later caller does not read them as its own.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message) {
  static const std::uint8_t kEmpty = 0;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.empty() ? &kEmpty : message.data(),
                             message.size()) == 1;
  ERR_clear_error();
  return ok;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  static const std::uint8_t kEmpty = 0;
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  bool ok =
      EVP_Digest(data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) == 1 &&
      len == out.size();
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return out;
}

// ---- files

std::string parent_dir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_permission_error(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// The first file that opens decides, even when it names no known distribution; the second is a
// fallback for a missing or unreadable first.
std::string system_package_manager() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return package_manager_from_os_release(text.str());
  }
  return {};
}

Error not_writable(const std::string& dir) {
  std::string pm = system_package_manager();
  return make_error("Cannot install the update: " + dir +
                    " is not writable by this user, so this copy of Tovrin Quobe is managed by the system. "
                    "Update it through the system's package manager" +
                    (pm.empty() ? std::string() : " (" + pm + ")") + ".");
}

}  // namespace

// ---- versions

Result<SemVer> parse_semver(std::string_view text) {
  const Error invalid = make_error("Invalid version \"" + clip(text, 64) + "\"");
  SemVer v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen must
  // not start a pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : base::split(build, '.')) {
      if (id.empty()) return invalid;
      for (char c : id) {
        if (!is_ident_char(c)) return invalid;
      }
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  std::string_view core = rest;
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    for (std::string_view id : base::split(rest.substr(dash + 1), '.')) {
      if (id.empty()) return invalid;
      bool numeric = true;
      for (char c : id) {
        if (!is_ident_char(c)) return invalid;
        numeric = numeric && is_digit(c);
      }
      // A purely numeric identifier may be "0" but not "01", while "0a" passes as text.
      // compare_semver relies on this when it compares numbers by their length.
      if (numeric && id.size() > 1 && id[0] == '0') return invalid;
      v.prerelease.emplace_back(id);
    }
  }
  std::vector<std::string_view> parts = base::split(core, '.');
  if (parts.size() != 3) return invalid;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    if (p.empty() || (p.size() > 1 && p[0] == '0')) return invalid;
    std::uint64_t n = 0;
    for (char c : p) {
      if (!is_digit(c)) return invalid;
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, as unsigned overflow would wrap silently. With n at
      // 1844674407370955161 a next digit 5 still fits and gives the largest 64-bit value; a 6
      // makes the limit 1844674407370955160 and is refused.
      if (n > (UINT64_MAX - d) / 10) return invalid;
      n = n * 10 + d;
    }
    *fields[i] = n;
  }
  return v;
}

// The first difference decides. For "1.0.0-rc.9" and "1.0.0-rc.10" the core and "rc" are equal,
// then "9" is shorter than "10" and so the smaller number, where plain text order would say the
// opposite.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below its release.
  if (a.prerelease.empty() || b.prerelease.empty()) return a.prerelease.empty() <=> b.prerelease.empty();
  auto numeric = [](const std::string& s) {
    for (char c : s) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = numeric(x), yn = numeric(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger; no overflow on long ones.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (int c = x.compare(y); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (int c = x.compare(y); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

// ---- manifest

Result<Manifest> parse_manifest(std::string_view bytes) {
  auto malformed = [](const std::string& why) { return make_error("Malformed update manifest: " + why); };
  if (bytes.size() > kMaxManifestBytes) return malformed("larger than 1 MiB");
  // The last argument turns parse exceptions off; a syntax error comes back as a discarded value
  // instead. The size limit above is checked first so that an oversized text never reaches the
  // parser.
  nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return malformed("not valid JSON");
  if (!doc.is_object()) return malformed("not a JSON object");

  Manifest m;
  // Returns an error or nothing; nothing also covers an absent optional field, which leaves `out`
  // as it was. A field that is present with another type, null included, is an error even when it
  // is optional.
  auto string_field = [&](const nlohmann::json& obj, const char* key, bool required,
                          std::string& out) -> std::optional<Error> {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (required) return malformed(std::string("\"") + key + "\" is missing");
      return std::nullopt;
    }
    if (!it->is_string()) return malformed(std::string("\"") + key + "\" is not a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  if (auto e = string_field(doc, "version", true, m.version)) return *e;
  // The parsed value is thrown away, but the test guarantees that the version of every returned
  // manifest parses; check_manifest dereferences a second parse on the strength of it.
  if (auto v = parse_semver(m.version); !v) return malformed(v.error());
  if (auto e = string_field(doc, "notes", false, m.notes)) return *e;
  if (auto e = string_field(doc, "pub_date", false, m.pub_date)) return *e;

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return malformed("\"platforms\" is not an object");
  // Every entry is checked, not just the one for this platform, so one broken entry rejects the
  // whole manifest. Whether a URL is https is left to package_for.
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return malformed("platform \"" + name + "\" is not an object");
    Package p;
    if (auto e = string_field(entry, "url", true, p.url)) return *e;
    if (auto e = string_field(entry, "signature", true, p.signature)) return *e;
    m.platforms.emplace(name, std::move(p));
  }
  return m;
}

// Chosen at compile time. A build for another processor still gets a key, and package_for refuses
// it unless the manifest lists that key.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::string package_file_name(std::string_view platform) {
  return "tovrin-quobe-" + std::string(platform);
}

Result<Package> package_for(const Manifest& manifest, std::string_view platform) {
  auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end()) {
    return make_error("The update " + manifest.version + " has no package for " + std::string(platform));
  }
  const std::string& url = it->second.url;
  if (!base::starts_with_nocase(url, "https://") || url.size() == 8) {
    return make_error("The update package URL must use https: " + clip(url, 200));
  }
  return it->second;
}

Result<std::optional<Manifest>> check_manifest(std::string_view bytes, std::string_view current,
                                               std::string_view platform) {
  Result<SemVer> running = parse_semver(current);
  if (!running) return make_error("The running version is invalid: " + running.error());
  Result<Manifest> m = parse_manifest(bytes);
  if (!m) return make_error(m.error());
  // An equal version counts as no update, also when only the build metadata differs. The package
  // is looked up after this, so a manifest that is not newer raises no error for lacking this
  // platform.
  if (compare_semver(*parse_semver(m->version), *running) <= 0) return std::optional<Manifest>();
  if (auto p = package_for(*m, platform); !p) return make_error(p.error());
  return std::optional<Manifest>(std::move(*m));
}

// ---- keys and signatures

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const Error invalid = make_error("Invalid update public key");
  std::vector<std::string_view> lines = base::lines_of(file_text);
  if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0) return invalid;
  auto raw = base64_decode(lines[1]);
  // 42 bytes are the algorithm mark "Ed", an 8-byte key id and the 32-byte key, copied below from
  // offsets 2 and 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return make_error("Invalid update public key");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto invalid = [](const char* why) { return make_error(std::string("Invalid update signature: ") + why); };
  if (file_text.empty()) return invalid("it is empty");
  if (file_text.size() > kMaxSignatureBytes) return invalid("it is too long");
  std::vector<std::string_view> lines = base::lines_of(file_text);
  if (lines.size() != 4) return invalid("it does not have four lines");
  if (lines[0].rfind("untrusted comment:", 0) != 0) return invalid("the first line is not a comment");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return invalid("the trusted comment is missing");

  auto sig = base64_decode(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The second letter, "d" or "D",
  // decides whether verify_signature checks the file itself or its digest.
  if (!sig || sig->size() != 74) return invalid("the signature line is not a signature");
  Signature s;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return invalid("unknown signature algorithm");
  s.prehashed = (*sig)[1] == 'D';
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);

  // Kept byte for byte after the prefix, because the global signature covers exactly these bytes;
  // trimming it would make verification fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return invalid("the global signature line is not a signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Status verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  // The key id is itself not covered by a signature; comparing it only gives a clearer error when
  // the wrong key was used. The Ed25519 checks below carry the proof.
  if (signature.key_id != key.key_id) return make_error("The update was signed with a different key");
  bool good;
  if (signature.prehashed) {
    auto digest = blake2b_512(data);
    if (!digest) return make_error("The update could not be hashed");
    good = ed25519_verify(key.key, signature.signature, *digest);
  } else {
    good = ed25519_verify(key.key, signature.signature, data);
  }
  if (!good) return make_error("The update's signature does not match the downloaded package");

  // The second signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this one file: a comment taken from another release's signature fails here.
  // trusted_version and trusted_file check nothing themselves, so they belong after this.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global)) {
    return make_error("The update signature's trusted comment is not authentic");
  }
  return {};
}

namespace {

// The value of the one word of a trusted comment that starts with `key`; nothing when there
// is none or more than one (two of them: trust neither).
std::optional<std::string> trusted_word(std::string_view trusted_comment, std::string_view key) {
  // Walks words separated by spaces or tabs; doubled separators give empty words that match no
  // key. From "version:1.2.0 file:x" the key "version:" yields "1.2.0". A bare "version:" yields
  // an empty value, and a repeated word yields nothing even when both values agree.
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view word = trusted_comment.substr(i, end - i);
    if (word.rfind(key, 0) == 0) {
      if (found) return std::nullopt;
      found = std::string(word.substr(key.size()));
    }
    i = end + 1;
  }
  return found;
}

}  // namespace

std::optional<std::string> trusted_version(std::string_view trusted_comment) {
  return trusted_word(trusted_comment, "version:");
}

std::optional<std::string> trusted_file(std::string_view trusted_comment) {
  return trusted_word(trusted_comment, "file:");
}

Status verify_release(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data,
                      std::string_view manifest_version, std::string_view current_version, std::string_view platform) {
  Result<SemVer> offered = parse_semver(manifest_version);
  Result<SemVer> running = parse_semver(current_version);
  if (!offered || !running) return make_error(!offered ? offered.error() : running.error());
  // Equal versions are refused as well, so this cannot reinstall the running release or go back to
  // an older one.
  if (compare_semver(*offered, *running) <= 0) {
    return make_error("The update " + std::string(manifest_version) + " is not newer than the running version " +
                      std::string(current_version));
  }
  if (data.size() > kMaxPackageBytes) return make_error("The update package is too large");
  Result<Signature> sig = parse_signature(signature_text);
  if (!sig) return make_error(sig.error());
  if (Status s = verify_signature(key, *sig, data); !s) return s;
  std::optional<std::string> signed_version = trusted_version(sig->trusted_comment);
  if (!signed_version) return make_error("The update signature does not name the version it was made for");
  // Compared as text, not by precedence: a signature for "1.2.0+a" does not serve a manifest
  // announcing "1.2.0", though the two rank equal.
  if (*signed_version != manifest_version) {
    return make_error("The signed package is version " + clip(*signed_version, 64) + ", not the announced " +
                      std::string(manifest_version));
  }
  // The manifest's platform entry is not signed: without this, another platform's signed
  // executable could be listed here and installed where it cannot run.
  const std::string expected_file = package_file_name(platform);
  std::optional<std::string> signed_file = trusted_file(sig->trusted_comment);
  if (!signed_file) return make_error("The update signature does not name the file it was made for");
  if (*signed_file != expected_file) {
    return make_error("The signed package is " + clip(*signed_file, 64) + ", not " + expected_file +
                      " for this platform");
  }
  return {};
}

// ---- installation

Result<std::string> running_executable() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return make_error("Cannot find the running executable: " + base::errno_text(errno));
  std::string path(buf, static_cast<std::size_t>(n));
  // After an earlier install in this run the old inode is gone; the path still names the
  // installed file.
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is removed only when no file has the full name, so a program really called "x
  // (deleted)" keeps its name.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && access(path.c_str(), F_OK) != 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string package_manager_from_os_release(std::string_view os_release) {
  std::string id, id_like;
  for (std::string_view line : base::lines_of(os_release)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "ID") id = value;
    if (key == "ID_LIKE") id_like = value;
  }
  static const std::pair<const char*, const char*> kManagers[] = {
      {"debian", "apt"},  {"ubuntu", "apt"},  {"linuxmint", "apt"},  {"fedora", "dnf"},        {"rhel", "dnf"},
      {"centos", "dnf"},  {"arch", "pacman"}, {"manjaro", "pacman"}, {"opensuse", "zypper"},   {"suse", "zypper"},
      {"sles", "zypper"}, {"alpine", "apk"},  {"gentoo", "emerge"},  {"void", "xbps-install"}, {"nixos", "nix"},
  };
  // ID goes first so that the distribution's own entry wins over its relatives. With ID=foo and
  // ID_LIKE="ubuntu debian", foo is unknown and ubuntu then gives apt; "opensuse-leap" is caught
  // by the prefix test.
  std::string words = id + " " + id_like;
  for (std::string_view word : base::split(words, ' ')) {
    if (word.empty()) continue;
    for (const auto& [distro, manager] : kManagers) {
      if (word == distro || (std::string_view(distro) == "opensuse" && word.rfind("opensuse", 0) == 0)) {
        return manager;
      }
    }
  }
  return {};
}

Status check_installable(const std::string& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    return make_error("Cannot install the update: " + target + ": " + base::errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return make_error("Cannot install the update: " + target + " is not a regular file");
  std::string dir = parent_dir(target);
  // Replacing by rename needs write and search rights on the directory, not on the executable
  // itself. The answer can change before the install, so install_executable handles the same
  // failures again.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    int err = errno;
    if (is_permission_error(err)) return not_writable(dir);
    return make_error("Cannot install the update: " + dir + ": " + base::errno_text(err));
  }
  return {};
}

Status install_executable(const std::string& target, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    return make_error("Cannot install the update: " + target + ": " + base::errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return make_error("Cannot install the update: " + target + " is not a regular file");
  const std::string dir = parent_dir(target);

  // The final mode before any byte is written, so the file is never briefly wider open.
  base::AtomicWrite file(dir);
  // Each step runs only if the ones before it succeeded, and `e` keeps the first failure. The
  // order matters: the rename must not expose contents that are not yet written, and syncing the
  // directory makes the new name last through a crash.
  std::optional<base::FileError> e = file.write({".tovrin-quobe-update-", true, st.st_mode & 07777}, bytes);
  if (!e) e = file.rename_to(std::filesystem::path(target).filename().native(), true);
  if (!e) e = file.sync_dir();
  if (!e) return {};
  const std::string why = base::errno_text(e->err);
  switch (e->step) {
    case base::FileStep::OpenDir:
    case base::FileStep::Create:
      if (is_permission_error(e->err)) return not_writable(dir);
      // An empty temp name means the file was never created; otherwise creation worked and setting
      // its mode failed.
      if (e->temp.empty())
        return make_error("Cannot install the update: creating a temporary file in " + dir + " failed: " + why);
      return make_error("Cannot install the update: setting the mode of " + e->temp + " failed: " + why);
    case base::FileStep::Write:
      return make_error("Cannot install the update: writing " + e->temp + " failed: " + why);
    case base::FileStep::Sync:
      return make_error("Cannot install the update: syncing " + e->temp + " failed: " + why);
    case base::FileStep::Close:
      return make_error("Cannot install the update: closing " + e->temp + " failed: " + why);
    case base::FileStep::Rename:
    case base::FileStep::Changed:
      if (is_permission_error(e->err)) return not_writable(dir);
      return make_error("Cannot install the update: replacing " + target + " failed: " + why);
    // By now the new file is already in place, so the message below says that it was installed and
    // only its durability is in doubt.
    case base::FileStep::SyncDir:
      break;
  }
  return make_error("The update was installed but syncing " + dir + " failed: " + why);
}

}  // namespace quobe::update
