#pragma once
// Signed self-update, the parts that need no desktop: the update manifest, version
// precedence, minisign keys and signatures, and the replacement of the executable.
//
// Trust model: the manifest is fetched over https but not signed. What is installed is
// only what the release key signed, and the signature's trusted comment (covered by the
// global signature) must name the version the manifest announces, which must be newer than
// the running one, and the file made for this platform; so neither an old signed package
// nor one built for another processor can be passed off as this platform's new release.
//
// The parsers take bytes and never throw: they are the fuzzing surface.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quobe::update {

inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::size_t kMaxPackageBytes = 256u << 20;
inline constexpr std::size_t kMaxSignatureBytes = 8u << 10;

// A Semantic Versioning 2.0 version; build metadata is kept but has no precedence.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
  std::string build;
};
Result<SemVer> parse_semver(std::string_view text);
// Precedence as the Semantic Versioning 2.0 rules define it (build metadata ignored).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

struct Package {
  std::string url;        // https only
  std::string signature;  // the text of the package's .minisig file
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, Package> platforms;
};
Result<Manifest> parse_manifest(std::string_view bytes);

// The manifest's platform key for this build, e.g. "linux-x86_64".
std::string_view platform_key();
// The name a release publishes a platform's executable under, e.g. "tovrin-quobe-linux-x86_64";
// the trusted comment names it as "file:<name>".
std::string package_file_name(std::string_view platform);
// The package for a platform; refuses a missing entry and any URL that is not https.
Result<Package> package_for(const Manifest& manifest, std::string_view platform);

// The manifest when it offers a version newer than `current` with a usable package for
// `platform`; nothing when `current` is not older.
Result<std::optional<Manifest>> check_manifest(std::string_view bytes, std::string_view current,
                                               std::string_view platform);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
// The text of a minisign public-key file (comment line, key line).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The configured form: the Base64 of that file.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};
// The text of a minisign signature file.
Result<Signature> parse_signature(std::string_view file_text);

// Checks the key id, the file's signature and the trusted comment's global signature.
Status verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The value of the one "version:" word of a trusted comment, if there is exactly one.
std::optional<std::string> trusted_version(std::string_view trusted_comment);
// The value of the one "file:" word of a trusted comment, if there is exactly one.
std::optional<std::string> trusted_file(std::string_view trusted_comment);

// Everything that must hold before a downloaded package may be installed on `platform`.
Status verify_release(const PublicKey& key, std::string_view signature_text, std::span<const std::uint8_t> data,
                      std::string_view manifest_version, std::string_view current_version, std::string_view platform);

// The installed executable's real path (/proc/self/exe's target).
Result<std::string> running_executable();

// The package manager named by an os-release file, or an empty text when unknown.
std::string package_manager_from_os_release(std::string_view os_release);

// Fails with a message pointing to the system's package manager when the directory of
// `target` cannot take a new file; lets the page learn that before a download.
Status check_installable(const std::string& target);

// Replaces `target` atomically with `bytes`, keeping its permission bits: a temporary
// file in the same directory, fsync, rename over the target, fsync of the directory.
// On failure the target is untouched and the temporary file is removed.
Status install_executable(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace quobe::update
