#pragma once
// The master password. It is never stored: vault_config.json holds its Argon2id hash as a
// PHC string ({"password_hash":"$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>"}), or in
// files from older installations an unsalted SHA-256 hex digest, which is replaced by a
// PHC string the first time the password matches it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quobe::biometrics {

inline constexpr std::string_view kConfigFileName = "vault_config.json";
inline constexpr std::string_view kConfigTempName = "vault_config.json.tmp";
inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::string_view kPasswordTooShort = "Master password must be at least 8 characters";
// The most one verification may cost. A stored hash that asks for more is a damaged or
// planted configuration: checking it would hold the machine for hours or take gigabytes.
inline constexpr std::uint32_t kMaxMemoryKib = 1048576;  // 1 GiB
inline constexpr std::uint32_t kMaxPasses = 64;
inline constexpr std::uint32_t kMaxLanes = 16;

// True when vault_config.json exists in `dir`, whatever it holds.
bool is_vault_initialized(const std::filesystem::path& dir);

// Hashes the password with a fresh salt and replaces vault_config.json in `dir`.
Status set_master_password(const std::filesystem::path& dir, std::string_view password);

// True when the password matches the stored hash; false when it does not, when no vault
// is set up, or when the stored PHC hash names an algorithm or parameters this build does
// not verify. Errors for an unreadable or malformed configuration, and for a stored hash
// whose cost lies beyond the limits above ("Invalid stored password hash: ...").
Result<bool> verify_master_password(const std::filesystem::path& dir, std::string_view password);

// ---- pieces, exposed for tests

// The password_hash member of a vault configuration text; refuses a missing or repeated
// member and a value that is not a string.
Result<std::string> parse_vault_config(std::string_view text);
std::string serialize_vault_config(std::string_view password_hash);

// A PHC string split into its fields, checked for form only.
struct PhcString {
  std::string id;
  std::optional<std::uint32_t> version;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> salt;  // still encoded
  std::optional<std::string> hash;  // still encoded
};
Result<PhcString> parse_phc(std::string_view text);

// Refuses m, t or p beyond kMaxMemoryKib, kMaxPasses or kMaxLanes (a number too long to
// read counts as beyond); the error names the parameter. Values that are not numbers are
// left to verify_phc.
Status check_phc_cost(const PhcString& phc);

// Verifies against a parsed PHC string, taking algorithm, version, parameters, salt and
// output length from it; anything this build cannot verify (a cost beyond the limits
// included) is false.
bool verify_phc(const PhcString& phc, std::string_view password);

// The written form for a password and salt: argon2id, v=19, m=19456,t=2,p=1.
Result<std::string> hash_password(std::string_view password, std::span<const std::uint8_t> salt);

}  // namespace quobe::biometrics
