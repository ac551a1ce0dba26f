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

// True when vault_config.json exists in `dir`, whatever it holds.
bool is_vault_initialized(const std::filesystem::path& dir);

// Hashes the password with a fresh salt and replaces vault_config.json in `dir`.
Status set_master_password(const std::filesystem::path& dir, std::string_view password);

// True when the password matches the stored hash; false when it does not, when no vault
// is set up, or when the stored PHC hash names an algorithm or parameters this build does
// not verify. Errors for an unreadable or malformed configuration.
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

// Verifies against a parsed PHC string, taking algorithm, version, parameters, salt and
// output length from it; anything this build cannot verify is false.
bool verify_phc(const PhcString& phc, std::string_view password);

// The written form for a password and salt: argon2id, v=19, m=19456,t=2,p=1.
Result<std::string> hash_password(std::string_view password, std::span<const std::uint8_t> salt);

}  // namespace quobe::biometrics
