/*
 * Holds the decrypted secrets of an unlocked vault and converts them from and to the JSON that is
 * encrypted. A payload runs through parse_secrets into a list that, with its key, forms a
 * VaultSession; encrypt_secrets takes the way back through serialize_secrets. At most one session
 * sits in the shared slot, and the free functions reach it only under the slot's lock. They treat
 * a poisoned slot as locked and never replace its content. Sessions are built before the lock is
 * taken, so a failed unlock leaves an open session as it was.
 */
#include "vault_session/vault_session.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "crypto/secret_json.hpp"
#include "filesystem/filesystem.hpp"

namespace quobe {
namespace {

using crypto::SecretByteIterator;
using crypto::SecureString;
// The payload reader feeds nlohmann's SAX parser with SecretBytes, so no copy of a secret
// is left in the lexer's buffers.
using PayloadJson = crypto::SecretJson;

constexpr const char* kFieldNames[3] = {"name", "path", "value"};

// Builds SecretItems straight from the parser's events; other members, whatever their
// shape, are skipped.
class PayloadReader {
 public:
  using number_integer_t = PayloadJson::number_integer_t;
  using number_unsigned_t = PayloadJson::number_unsigned_t;
  using number_float_t = PayloadJson::number_float_t;
  using string_t = PayloadJson::string_t;
  using binary_t = PayloadJson::binary_t;

  // Holds finished items even when the parse fails later, so parse_secrets takes it only after
  // sax_parse returned true.
  std::vector<SecretItem> items;
  std::string error;

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(number_integer_t) { return scalar("a number"); }
  bool number_unsigned(number_unsigned_t) { return scalar("a number"); }
  // The binary readers' instantiation passes a plain string here.
  template <class S>
  bool number_float(number_float_t, const S&) {
    return scalar("a number");
  }
  bool binary(binary_t&) { return scalar("binary data"); }

  bool string(string_t& text) {
    bool ok = true;
    if (skip_ == 0 && depth_ == 2 && field_ >= 0) {
      SecureString& target = field_ref(field_);
      target = SecureString(std::string_view(text.data(), text.size()));
      seen_[field_] = true;
      field_ = -1;
    } else {
      ok = scalar("a string");
    }
    // The parser's token buffer is wiped over its full capacity, not its length, since an earlier,
    // longer token may have left bytes behind. Strings of skipped members are wiped too.
    crypto::wipe(text.data(), text.capacity());
    return ok;
  }

  bool key(string_t& name) {
    if (skip_ == 0 && depth_ == 2) {
      // Cleared first, so that an unknown key leaves -1 and its value is skipped. Only the three
      // known fields are refused when repeated; other members may occur any number of times.
      field_ = -1;
      for (int i = 0; i < 3; ++i) {
        if (name == kFieldNames[i]) {
          if (seen_[i]) return fail(std::string("duplicate field `") + kFieldNames[i] + "`");
          field_ = i;
        }
      }
    }
    crypto::wipe(name.data(), name.capacity());
    return true;
  }

  bool start_object(std::size_t) {
    // Trace of [{"x":{"y":[1]}}]: the array sets depth_ to 1, the object to 2, and "x" leaves
    // field_ at -1. The inner object and array raise skip_ to 2, the number is passed over, and
    // their ends bring skip_ back to 0, so the outer object's end is the one that checks for
    // missing fields.
    if (skip_ > 0 || (depth_ == 2)) return nested("an object");
    if (depth_ == 0) return fail("invalid type: an object, expected an array of secrets");
    depth_ = 2;
    current_ = SecretItem{};
    seen_[0] = seen_[1] = seen_[2] = false;
    field_ = -1;
    return true;
  }

  bool end_object() {
    if (skip_ > 0) return --skip_, true;
    for (int i = 0; i < 3; ++i) {
      if (!seen_[i]) return fail(std::string("missing field `") + kFieldNames[i] + "`");
    }
    items.push_back(std::move(current_));
    depth_ = 1;
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_ > 0 || depth_ == 2) return nested("an array");
    if (depth_ == 1) return fail("invalid type: an array, expected a secret object");
    depth_ = 1;
    return true;
  }

  bool end_array() {
    if (skip_ > 0) return --skip_, true;
    depth_ = 0;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // The library's text quotes the offending token, which may be part of a secret: keep
    // only its description and position.
    std::string_view what = e.what();
    // From "[json.exception.parse_error.101] parse error at ...; last read: '...'" only the middle
    // part remains. Text without either marker passes unchanged.
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    what = what.substr(0, what.find("; last read:"));
    return fail(std::string(what));
  }

 private:
  bool fail(std::string message) {
    // The first message is kept, since it names the cause; the false returned makes the parser
    // stop.
    if (error.empty()) error = std::move(message);
    return false;
  }

  bool scalar(const char* kind) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return fail(std::string("invalid type: ") + kind + ", expected an array of secrets");
    if (depth_ == 1) return fail(std::string("invalid type: ") + kind + ", expected a secret object");
    if (field_ >= 0)
      return fail(std::string("invalid type: ") + kind + ", expected a string for `" + kFieldNames[field_] + "`");
    return true;  // the value of a member we ignore
  }

  bool nested(const char* kind) {
    if (skip_ == 0 && field_ >= 0) {
      return fail(std::string("invalid type: ") + kind + ", expected a string for `" + kFieldNames[field_] + "`");
    }
    ++skip_;
    return true;
  }

  SecureString& field_ref(int i) { return i == 0 ? current_.name : i == 1 ? current_.path : current_.value; }

  int depth_ = 0;  // 0 outside the array, 1 in it, 2 in a secret object
  int skip_ = 0;   // nesting inside a member we ignore
  int field_ = -1;
  // Tells an absent field from an empty string, which is accepted here.
  bool seen_[3] = {false, false, false};
  SecretItem current_;
};

// True when all 8 bytes are ASCII that JSON takes as it is (no control character,
// quotation mark or reverse solidus): the common case, checked a word at a time.
bool is_plain_ascii8(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Subtracting 1 sets the top bit of a byte that is zero, and ~x drops bytes that had it set
  // already. A borrow can only disturb bytes above a real match, so the yes-or-no answer for the
  // whole word stays exact.
  auto has_zero_byte = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  if ((v & kHighs) != 0) return false;
  // The newline 0x0A minus 0x20 gives 0xEA, top bit set, so it is caught; the letter 0x41 gives
  // 0x21 and is not.
  if (((v - kOnes * 0x20) & ~v & kHighs) != 0) return false;  // a byte below 0x20
  return !has_zero_byte(v ^ (kOnes * '"')) && !has_zero_byte(v ^ (kOnes * '\\'));
}

// Appends text as a JSON string: quotation mark, reverse solidus and control characters
// escaped, everything else as UTF-8 bytes. Checks the UTF-8 on the way: the result is the
// index of the first byte that is not, or nullopt.
std::optional<std::size_t> append_json_string(SecureString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  out.push_back('"');
  // Plain stretches are copied in one piece. For a"b the scan stops at index 1, copies a, writes
  // the escape and sets run to 2; the last append then copies b. On invalid UTF-8 `out` already
  // holds part of the text, so the caller must discard it.
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (is_plain_ascii8(word)) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t c = p[i];
    if (c >= 0x80) {
      // A run of non-ASCII bytes between ASCII ones is whole sequences or invalid.
      std::size_t j = i;
      while (j < n && p[j] >= 0x80) ++j;
      // The index found counts from the start of this run, so i is added to make it an index into
      // the whole text.
      if (auto bad = base::find_invalid_utf8(base::as_chars({p + i, j - i}))) return i + *bad;
      i = j;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(std::string_view(esc, 6));
      }
    }
    run = ++i;
  }
  out.append(text.substr(run));
  out.push_back('"');
  return std::nullopt;
}

// Unicode White_Space.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// True when the text is empty or only white space. Bytes that are not valid UTF-8 are
// not white space.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0x80 && c < 0xC0) return false;
    if (c >= 0xC0) {
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len > text.size()) return false;
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
      // E3 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space.
      cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// ---- payload

Result<std::vector<SecretItem>> parse_secrets(std::span<const std::uint8_t> payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // An empty payload is a valid vault without secrets, although it is not valid JSON.
  if (text.empty() || text == "[]") return std::vector<SecretItem>{};
  PayloadReader reader;
  const SecretByteIterator first{payload.data()};
  const SecretByteIterator last{payload.data() + payload.size()};
  const bool ok = PayloadJson::sax_parse(first, last, &reader);
  if (!ok)
    return make_error("Invalid secrets JSON: " + (reader.error.empty() ? std::string("parse failed") : reader.error));
  return std::move(reader.items);
}

Result<SecureString> serialize_secrets(std::span<const SecretItem> secrets) {
  std::size_t estimate = 2;
  // 32 is the length of the fixed text {"name":"","path":"","value":""}, and the starting 2 are
  // the brackets. The extra eighth below makes room for commas and escapes.
  for (const auto& s : secrets) estimate += s.name.size() + s.path.size() + s.value.size() + 32;
  SecureString out;
  out.reserve(estimate + estimate / 8);
  out.push_back('[');
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const SecretItem& s = secrets[i];
    if (i > 0) out.push_back(',');
    const std::pair<const char*, const SecureString*> fields[] = {
        {"{\"name\":", &s.name}, {",\"path\":", &s.path}, {",\"value\":", &s.value}};
    for (const auto& [prefix, text] : fields) {
      out.append(prefix);
      if (auto bad = append_json_string(out, text->view())) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::uint8_t b = text->bytes()[*bad];
        return make_error("Failed to serialize secrets: invalid UTF-8 byte at index " + std::to_string(*bad) + ": 0x" +
                          kHex[b >> 4] + kHex[b & 0xF]);
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Result<SecureString> quote_json_string(std::string_view text) {
  SecureString out;
  out.reserve(text.size() + text.size() / 8 + 2);
  if (auto bad = append_json_string(out, text)) return make_error("invalid UTF-8 at index " + std::to_string(*bad));
  return out;
}

// ---- session

Result<VaultSession> VaultSession::from_key_and_json(crypto::VaultKey key, std::span<const std::uint8_t> payload) {
  auto items = parse_secrets(payload);
  if (!items) return make_error(items.error());
  return VaultSession{std::move(*items), std::move(key)};
}

Result<VaultSession> VaultSession::from_password_and_json(std::string_view password,
                                                          std::span<const std::uint8_t> payload) {
  // Parsed before the key is derived, so a payload that cannot be read costs no derivation.
  auto items = parse_secrets(payload);
  if (!items) return make_error(items.error());
  return from_password_and_secrets(password, std::move(*items));
}

Result<VaultSession> VaultSession::from_password_and_secrets(std::string_view password,
                                                             std::vector<SecretItem> secrets) {
  auto key = crypto::derive_vault_key(password);
  if (!key) return make_error(key.error());
  return VaultSession{std::move(secrets), std::move(*key)};
}

Status VaultSession::add_secret(std::string_view name, std::string_view path, std::string_view value) {
  // A name of white space is refused, but a value of white space is kept. The path may be empty.
  // Duplicate names are accepted, since secrets are addressed by position.
  if (is_blank(name)) return make_error("Secret name cannot be empty");
  if (value.empty()) return make_error("Secret value cannot be empty");
  secrets.push_back(SecretItem{SecureString(name), SecureString(path), SecureString(value)});
  return {};
}

Status VaultSession::delete_secret(std::size_t index) {
  if (index >= secrets.size()) return make_error(std::string(kSecretNotFound));
  // Later secrets move down by one: after deleting index 1, the former index 2 is index 1. Indices
  // from an earlier metadata call are then out of date.
  secrets.erase(secrets.begin() + static_cast<std::ptrdiff_t>(index));
  return {};
}

Result<SecureString> VaultSession::secret_value(std::size_t index) const {
  if (index >= secrets.size()) return make_error(std::string(kSecretNotFound));
  return secrets[index].value.clone();
}

std::vector<SecretMeta> VaultSession::metadata() const {
  std::vector<SecretMeta> out;
  out.reserve(secrets.size());
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // Name and path leave the session as ordinary strings; the value is left out and is handed
    // over only by secret_value.
    out.push_back(SecretMeta{i, std::string(secrets[i].name.view()), std::string(secrets[i].path.view())});
  }
  return out;
}

Result<std::vector<std::uint8_t>> VaultSession::encrypt_secrets() const {
  auto payload = serialize_secrets(secrets);
  if (!payload) return make_error(payload.error());
  return crypto::encrypt_vault(payload->bytes(), key.bytes());
}

// ---- slot

Status open_session(VaultSlot& slot, Result<VaultSession> session) {
  if (!session) return make_error(session.error());
  auto guard = slot.lock();
  if (guard.poisoned()) return make_error(std::string(kSessionPoisoned));
  guard->reset();
  guard->emplace(std::move(*session));
  return {};
}

Result<bool> open_session_unless(VaultSlot& slot, Result<VaultSession> session,
                                 const std::function<bool()>& overtaken) {
  if (!session) return make_error(session.error());
  auto guard = slot.lock();
  if (guard.poisoned()) return make_error(std::string(kSessionPoisoned));
  // overtaken is asked while the lock is held, so no other holder of the lock can change the slot
  // between its answer and the replacement.
  if (overtaken()) return false;  // `session` ends, and is wiped, on the way out
  guard->reset();
  guard->emplace(std::move(*session));
  return true;
}

Status open_session_with_json(VaultSlot& slot, std::string_view password, std::span<const std::uint8_t> payload) {
  // The argument is evaluated first, so parsing and key derivation are over before open_session
  // takes the lock.
  return open_session(slot, VaultSession::from_password_and_json(password, payload));
}

void close_session(VaultSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) return;
  guard->reset();
}

bool is_unlocked(VaultSlot& slot) {
  auto guard = slot.lock();
  return !guard.poisoned() && guard->has_value();
}

std::filesystem::path vault_dir() {
  return filesystem::get_quobe_dir();
}

}  // namespace quobe
