/*
 * Writes JSON strings and numbers straight onto the end of a caller's buffer. The string writer
 * skips over bytes that need no change, eight at a time on little-endian machines, and copies them
 * in one run when an escape or the end of the text is reached. Non-ASCII sequences are validated
 * as they are passed, and a bad one rolls the buffer back to its former length before the throw.
 */
#include "base/json_text.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/utf8.hpp"

namespace quobe::base {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The bytes of a little-endian word that need more than a copy: controls, `"`, `\` and any
// non-ASCII byte (checked as UTF-8). Bits above the first flagged byte may be false alarms,
// so only the lowest one is trusted.
std::uint64_t special_bytes(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  // Subtracting 0x20 sets the high bit of a byte below it (0x1f becomes 0xff), and ~w drops bytes
  // that had it already. The XORs above turn a match into zero, which the same borrow then
  // exposes.
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  return (control | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | w) & kHighs;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t special = special_bytes(w);
        if (special == 0) {
          i += 8;
          continue;
        }
        // The flag is the top bit of its byte, so byte 2 gives bit 23, and 23 / 8 skips the two
        // plain bytes before it.
        i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
      }
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      std::size_t len;
      if (decode_utf8(s, i, len) == kBadUtf8) {
        out.resize(start);
        throw std::invalid_argument("text is not UTF-8");
      }
      // Valid sequences stay in the pending run, so only i moves.
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(p + run, i - run);
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t esc_len = 2;
    switch (c) {
      case '"':
        esc[1] = '"';
        break;
      case '\\':
        esc[1] = '\\';
        break;
      case '\b':
        esc[1] = 'b';
        break;
      case '\t':
        esc[1] = 't';
        break;
      case '\n':
        esc[1] = 'n';
        break;
      case '\f':
        esc[1] = 'f';
        break;
      case '\r':
        esc[1] = 'r';
        break;
      default:
        esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = kHex[c >> 4], esc[5] = kHex[c & 0xf];
        esc_len = 6;
    }
    out.append(esc, esc_len);
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t n) {
  char buf[24];
  // 64 bits need at most 20 digits, so the buffer always suffices.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace quobe::base
