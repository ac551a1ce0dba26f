/*
 * Sets and checks the master password through one JSON file; nothing is kept in memory between
 * calls. Setting runs from a random salt through hash_password and serialize_vault_config to the
 * file. Checking runs the other way: read the file, test its UTF-8, pull out the one password_hash
 * member, then either compare a bare digest or go through parse_phc, check_phc_cost and
 * verify_phc, in that order. A digest that matches leads back into set_master_password, so a
 * successful check can rewrite the file.
 */
#include "biometrics/biometrics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"

namespace quobe::biometrics {
namespace {

using Json = nlohmann::ordered_json;

// 16 bytes take 22 base64 characters without padding, within the 4 to 64 that parse_phc accepts
// for a salt.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kLegacyDigestChars = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Cannot be mistaken for a PHC string: that starts with '$', which is not a hex digit.
bool is_legacy_digest(std::string_view s) {
  return s.size() == kLegacyDigestChars && std::all_of(s.begin(), s.end(), is_hex_digit);
}

// [a-z0-9-]{1,32}: algorithm identifiers and parameter names.
bool is_phc_symbol(std::string_view s) {
  return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// [a-zA-Z0-9/+.-]: parameter values, salt and hash.
bool is_phc_value(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
           c == '.' || c == '-';
  });
}

// Accepts one spelling per number: "0" and "19" pass; "", "019" and "+19" do not. Ten characters
// is the length of 4294967295, the largest value that fits; 4294967296 has ten too and is refused
// by from_chars as out of range.
std::optional<std::uint32_t> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is not a digit and still reports success, so
  // "19x" is caught only by comparing `end` with the end of the text.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reserving the full length keeps the digits in one buffer; growing would leave parts of the
  // digest in freed blocks that the caller's wipe cannot reach.
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives 'a' (10), then 'f' (15).
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace

// ---- configuration file

Result<std::string> parse_vault_config(std::string_view text) {
  // The parsed object holds one value per name, so a repeated member can be noticed only while the
  // parser runs; hence the counter in the callback.
  int members = 0;
  // Only members of the top-level object count; nested objects may use the name freely.
  auto count = [&members](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed == "password_hash") ++members;
    // True keeps the value; false would drop it from the result.
    return true;
  };
  Json config;
  try {
    config = Json::parse(text, count);
  } catch (const Json::exception& e) {
    // The reader's message quotes the bytes it stopped at, which may end inside a
    // character; the message reaches the page.
    return make_error(base::utf8_lossy(e.what()));
  }
  // Must come before the member is looked up: operator[] with a name throws on anything but an
  // object, and that would happen outside the try block.
  if (!config.is_object()) return make_error("invalid type: expected a JSON object");
  // Also needed before the lookup, which would add a null member and turn a missing field into a
  // wrong type.
  if (members == 0) return make_error("missing field `password_hash`");
  if (members > 1) return make_error("duplicate field `password_hash`");
  const Json& hash = config["password_hash"];
  if (!hash.is_string())
    return make_error(std::string("invalid type: `password_hash` is ") + hash.type_name() + ", expected a string");
  return hash.get<std::string>();
}

// dump() does the quoting and throws on text that is not UTF-8; set_master_password turns that
// into an error.
std::string serialize_vault_config(std::string_view password_hash) {
  Json config = Json::object();
  config["password_hash"] = std::string(password_hash);
  return config.dump();
}

// stat follows symbolic links, and any failure counts as not initialized, a directory that may not
// be searched included.
bool is_vault_initialized(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat((dir / kConfigFileName).c_str(), &st) == 0;
}

// The same salt and kVaultArgon2 values feed both the hash and the text, so verify_phc can repeat
// the computation from the string alone, even after the constants change.
Result<std::string> hash_password(std::string_view password, std::span<const std::uint8_t> salt) {
  std::array<std::uint8_t, kHashBytes> out{};
  Status s = crypto::argon2_hash(crypto::kVaultArgon2, crypto::as_bytes(password), salt, out);
  if (!s) return make_error(s.error());
  const auto& p = crypto::kVaultArgon2;
  std::string phc = "$argon2id$v=" + std::to_string(p.version) + "$m=" + std::to_string(p.m_kib) +
                    ",t=" + std::to_string(p.t) + ",p=" + std::to_string(p.p) + "$" + crypto::b64_encode(salt) + "$" +
                    crypto::b64_encode(out);
  // The raw hash is needed only until it has been encoded.
  crypto::wipe(out.data(), out.size());
  return phc;
}

// The file is touched last: a short password, a failed salt or a failed hash returns while the old
// configuration is still in place.
Status set_master_password(const std::filesystem::path& dir, std::string_view password) {
  if (password.size() < kMinPasswordBytes) return make_error(std::string(kPasswordTooShort));
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (Status s = crypto::random_bytes(salt); !s) return make_error("Failed to hash master password: " + s.error());
  auto phc = hash_password(password, salt);
  if (!phc) return make_error("Failed to hash master password: " + phc.error());
  std::string text;
  try {
    text = serialize_vault_config(*phc);
  } catch (const std::exception& e) {
    return make_error(std::string("Failed to serialize vault config: ") + e.what());
  }
  // replace_file hands back a value when it fails, so the test is the reverse of the Status checks
  // above.
  if (auto err = base::replace_file(dir / kConfigFileName, base::as_bytes(text), {std::string(kConfigTempName)})) {
    return make_error("Failed to write vault config: " + err->text());
  }
  return {};
}

// ---- PHC strings

Result<PhcString> parse_phc(std::string_view text) {
  if (text.empty()) return make_error("PHC string is empty");
  if (text[0] != '$') return make_error("PHC string must begin with '$'");
  // Dropping the leading '$' makes the identifier the first field. A full string then has five:
  // id, version, parameters, salt, hash. Everything after the id is optional, and `i` advances
  // only past a field that was recognized.
  auto fields = base::split(text.substr(1), '$');
  std::size_t i = 0;
  PhcString phc;
  if (!is_phc_symbol(fields[i])) return make_error("invalid algorithm identifier");
  phc.id = fields[i++];
  if (i < fields.size() && fields[i].starts_with("v=")) {
    phc.version = parse_decimal(fields[i].substr(2));
    if (!phc.version) return make_error("invalid version field");
    ++i;
  }
  // Salt and hash cannot contain '=', so its presence marks the parameter field. A version placed
  // after the parameters is therefore read as a salt and refused for its '='.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (std::string_view pair : base::split(fields[i], ',')) {
      // Only the first '=' separates; in "m=1=2" the value becomes "1=2", which is_phc_value
      // refuses.
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return make_error("invalid parameter field");
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = pair.substr(eq + 1);
      if (!is_phc_symbol(name) || !is_phc_value(value) || value.size() > 64) {
        return make_error("invalid parameter field");
      }
      // verify_phc lets a later value overwrite an earlier one, so "m=8,m=19456" would be
      // ambiguous if it got through.
      for (const auto& p : phc.params) {
        if (p.first == name) return make_error("duplicate parameter `" + std::string(name) + "`");
      }
      phc.params.emplace_back(name, value);
    }
    ++i;
  }
  if (i < fields.size()) {
    // Form only; whether it decodes is the verifier's question.
    if (fields[i].size() < 4) return make_error("salt string is too short (minimum 4 characters)");
    if (fields[i].size() > 64) return make_error("salt string is too long (maximum 64 characters)");
    if (!is_phc_value(fields[i])) return make_error("invalid salt field");
    phc.salt = std::string(fields[i++]);
  }
  // No length check here: verify_phc bounds the decoded size.
  if (i < fields.size()) {
    if (!is_phc_value(fields[i])) return make_error("invalid hash field");
    phc.hash = std::string(fields[i++]);
  }
  if (i < fields.size()) return make_error("too many fields");
  return phc;
}

Status check_phc_cost(const PhcString& phc) {
  struct Limit {
    std::string_view name, what, unit;
    std::uint32_t max;
  };
  static constexpr Limit kLimits[] = {{"m", "memory cost", " KiB", kMaxMemoryKib},
                                      {"t", "time cost", "", kMaxPasses},
                                      {"p", "parallelism", "", kMaxLanes}};
  // Parameters are taken in their written order, so the first one above its limit is the one
  // reported.
  for (const auto& [name, value] : phc.params) {
    for (const Limit& limit : kLimits) {
      if (name != limit.name || value.empty() ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // For a text of digits, no value means a leading zero or a number too large. "m=2097152"
      // parses and exceeds 1048576, so it is refused; "m=99999999999" does not parse and starts
      // with '9', so it is refused too; "m=019456" is passed over.
      const auto v = parse_decimal(value);
      // Leading zeros are malformed rather than costly: verify_phc refuses them.
      if (v ? *v <= limit.max : value[0] == '0') continue;
      return make_error(std::string(limit.what) + " " + name + "=" + value + " is above the limit of " +
                        std::to_string(limit.max) + std::string(limit.unit));
    }
  }
  return {};
}

bool verify_phc(const PhcString& phc, std::string_view password) {
  // Repeated here because this function can be called on its own; it has to precede argon2_hash,
  // which would spend the memory and time asked for.
  if (!check_phc_cost(phc)) return false;
  crypto::Argon2Params params;
  if (phc.id == "argon2id") {
    params.type = crypto::Argon2Type::id;
  } else if (phc.id == "argon2i") {
    params.type = crypto::Argon2Type::i;
  } else if (phc.id == "argon2d") {
    params.type = crypto::Argon2Type::d;
  } else {
    return false;
  }
  // A string without a version field is computed as 0x13, written v=19; the other accepted
  // version, 0x10, is written v=16.
  params.version = phc.version.value_or(0x13);
  if (params.version != 0x13 && params.version != 0x10) return false;

  // parse_phc does not insist on any parameter, so these flags tell a given cost from an absent
  // one.
  bool has_m = false, has_t = false, has_p = false;
  for (const auto& [name, value] : phc.params) {
    auto v = parse_decimal(value);
    if (!v) return false;
    if (name == "m") {
      params.m_kib = *v, has_m = true;
    } else if (name == "t") {
      params.t = *v, has_t = true;
    } else if (name == "p") {
      params.p = *v, has_p = true;
    } else {
      return false;
    }
  }
  if (!has_m || !has_t || !has_p || !phc.salt || !phc.hash) return false;

  auto salt = crypto::b64_decode(*phc.salt);
  auto expected = crypto::b64_decode(*phc.hash);
  // The decoded hash sets how many bytes are computed below, so its length is bounded first; ten
  // bytes is the least accepted as a match.
  if (!salt || salt->size() > 64 || !expected || expected->size() < 10 || expected->size() > 64) return false;

  crypto::SecureBytes actual(expected->size());
  if (!crypto::argon2_hash(params, crypto::as_bytes(password), *salt, actual)) return false;
  // The time taken does not show how many leading bytes agree.
  return crypto::constant_time_equal(actual, *expected);
}

Result<bool> verify_master_password(const std::filesystem::path& dir, std::string_view password) {
  const auto path = dir / kConfigFileName;
  struct stat st {};
  // No file is an ordinary "no"; a file that exists but cannot be read or parsed is an error.
  if (::stat(path.c_str(), &st) != 0) return false;

  auto text = base::read_file(path);
  if (!text) return make_error("Failed to read vault config: " + text.error());
  if (!base::is_valid_utf8(*text)) return make_error("Failed to read vault config: stream did not contain valid UTF-8");
  auto stored = parse_vault_config(*text);
  if (!stored) return make_error("Failed to parse vault config: " + stored.error());

  // Tested before parse_phc, which would refuse a digest for lacking the leading '$'.
  if (is_legacy_digest(*stored)) {
    auto digest = crypto::sha256(crypto::as_bytes(password));
    std::string hex = hex_lower(digest);
    const bool match = crypto::constant_time_equal(crypto::as_bytes(hex), crypto::as_bytes(*stored));
    // Both forms of the digest are wiped before the result is looked at, so the early return
    // leaves neither behind.
    crypto::wipe(hex.data(), hex.capacity());
    crypto::wipe(digest.data(), digest.size());
    if (!match) return false;
    // Only now is the plain password known to be right, so this is the moment to rehash it. If the
    // rewrite fails, the caller gets that error although the password matched.
    if (Status s = set_master_password(dir, password); !s) return make_error(s.error());
    return true;
  }

  auto phc = parse_phc(*stored);
  if (!phc) return make_error("Invalid stored password hash: " + phc.error());
  // verify_phc would answer a plain false for an excessive cost; checking here first gives the
  // caller the reason.
  if (Status s = check_phc_cost(*phc); !s) return make_error("Invalid stored password hash: " + s.error());
  return verify_phc(*phc, password);
}

}  // namespace quobe::biometrics
