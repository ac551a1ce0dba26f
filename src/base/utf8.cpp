#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quobe::base {

char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return kBadUtf8;
  }
  for (int k = 0; k < need; ++k) {
    if (i + len >= s.size()) return kBadUtf8;
    unsigned char n = b(i + len);
    if (n < lo || n > hi) return kBadUtf8;
    cp = (cp << 6) | (n & 0x3F);
    ++len;
    lo = 0x80, hi = 0xBF;
  }
  return cp;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    std::size_t len;
    if (decode_utf8(s, i, len) != kBadUtf8) {
      i += len;
      continue;
    }
    // A byte that cannot continue the sequence is the culprit; a continuation byte out of
    // the lead's range (an overlong form, a surrogate, past U+10FFFF) or a cut-off end
    // blames the lead.
    const std::size_t next = i + len;
    const bool lead_ok = static_cast<unsigned char>(s[i]) >= 0xC2 && static_cast<unsigned char>(s[i]) <= 0xF4;
    if (lead_ok && next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) != 0x80) return next;
    return i;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) {
  return !find_invalid_utf8(s).has_value();
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    if (decode_utf8(s, i, len) == kBadUtf8) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

}  // namespace quobe::base
