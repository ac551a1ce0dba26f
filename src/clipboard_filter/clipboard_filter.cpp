#include "clipboard_filter/clipboard_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobe::clipboard_filter {
namespace {

// Telltale substrings, in the order they are tested, written in lower case: matching
// folds ASCII letters only. The first eleven are well-known credential prefixes.
constexpr std::string_view kPatterns[] = {
    "-----begin",             // PEM boundary line
    "private key",            // PEM label
    "ghp_",                   // GitHub classic personal access token
    "github_pat_",            // GitHub fine-grained personal access token
    "sk-proj-",               // OpenAI project key
    "sk-live-",               // live secret key
    "sk-ant-",                // Anthropic key
    "xoxb-",                  // Slack bot token
    "xoxp-",                  // Slack user token
    "akia",                   // AWS long-term access key id
    "asia",                   // AWS temporary access key id
    "aws_secret_access_key",  //
    "database_url",           //
    "mysql://",               //
    "postgresql://",          //
    "postgres://",            //
    "amqp://",                //
    "mongodb+srv://",         //
    "mongodb://",             //
    "redis://",               //
    "secret_key",             //
    "client_secret",          //
    "api_key",                //
    "bearer ",                //
    "basic ",                 //
};
constexpr std::size_t kPatternCount = std::size(kPatterns);
static_assert(kPatternCount == 25);

constexpr std::size_t kIdentifierMin = 8;
constexpr std::size_t kIdentifierMax = 55;
constexpr std::size_t kTokenMin = 32;
constexpr std::size_t kTokenMax = 256;
constexpr double kEntropyThreshold = 4.2;

constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

constexpr bool is_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '=' || c == '_';
}

// A cheap pre-filter for the pattern scan: one bit per pair of leading bytes, keyed with
// 0x20 or-ed into both bytes. That folds letters (and merges a few other bytes, which
// only costs a useless check); every real match still goes through the exact comparison.
struct PairIndex {
  std::array<std::uint64_t, 1024> bits{};              // 65,536 pairs
  std::array<std::uint32_t, 256> patterns_by_first{};  // folded first byte -> pattern bit set

  static constexpr unsigned key(unsigned char a, unsigned char b) { return (unsigned(a | 0x20) << 8) | (b | 0x20); }
  constexpr bool maybe(unsigned char a, unsigned char b) const {
    unsigned k = key(a, b);
    return (bits[k >> 6] >> (k & 63)) & 1u;
  }
};

constexpr PairIndex make_pair_index() {
  PairIndex index;
  for (std::size_t p = 0; p < kPatternCount; ++p) {
    auto a = static_cast<unsigned char>(kPatterns[p][0]);
    auto b = static_cast<unsigned char>(kPatterns[p][1]);
    unsigned k = PairIndex::key(a, b);
    index.bits[k >> 6] |= std::uint64_t{1} << (k & 63);
    index.patterns_by_first[a] |= std::uint32_t{1} << p;
  }
  return index;
}
constexpr PairIndex kPairIndex = make_pair_index();

bool matches_at(std::string_view text, std::size_t at, std::string_view pattern) {
  if (text.size() - at < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (fold(static_cast<unsigned char>(text[at + k])) != static_cast<unsigned char>(pattern[k])) return false;
  }
  return true;
}

// Whether a listed pattern starts at this position.
bool pattern_at(std::string_view text, std::size_t at) {
  std::uint32_t candidates = kPairIndex.patterns_by_first[fold(static_cast<unsigned char>(text[at]))];
  while (candidates != 0) {
    int p = __builtin_ctz(candidates);
    candidates &= candidates - 1;
    if (matches_at(text, at, kPatterns[p])) return true;
  }
  return false;
}

#if defined(__SSE2__)
// The same pre-filter sixteen positions at a time: the patterns' first two bytes, grouped
// by the first, compared against the text with 0x20 or-ed in.
struct PairGroup {
  unsigned char first = 0;
  std::array<unsigned char, kPatternCount> seconds{};
  std::size_t count = 0;
};
struct PairGroups {
  std::array<PairGroup, kPatternCount> groups{};
  std::size_t count = 0;
};

constexpr PairGroups make_pair_groups() {
  PairGroups out;
  for (std::string_view p : kPatterns) {
    auto first = static_cast<unsigned char>(p[0] | 0x20), second = static_cast<unsigned char>(p[1] | 0x20);
    std::size_t g = 0;
    while (g < out.count && out.groups[g].first != first) ++g;
    if (g == out.count) out.groups[out.count++].first = first;
    PairGroup& group = out.groups[g];
    std::size_t s = 0;
    while (s < group.count && group.seconds[s] != second) ++s;
    if (s == group.count) group.seconds[group.count++] = second;
  }
  return out;
}
constexpr PairGroups kPairGroups = make_pair_groups();

template <std::size_t G>
__m128i group_hits(__m128i first, __m128i second) {
  constexpr PairGroup group = kPairGroups.groups[G];
  __m128i any_second = _mm_setzero_si128();
  [&]<std::size_t... S>(std::index_sequence<S...>) {
    ((any_second =
          _mm_or_si128(any_second, _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(group.seconds[S]))))),
     ...);
  }
  (std::make_index_sequence<kPairGroups.groups[G].count>{});
  return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(group.first))), any_second);
}

// Bit k set: a pattern may start at p[k]. Reads p[0..16].
unsigned pair_candidates(const unsigned char* p) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), case_bit);
  __m128i second = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), case_bit);
  __m128i hits = _mm_setzero_si128();
  [&]<std::size_t... G>(std::index_sequence<G...>) {
    ((hits = _mm_or_si128(hits, group_hits<G>(first, second))), ...);
  }
  (std::make_index_sequence<kPairGroups.count>{});
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Whether any listed pattern occurs in the text. Which one is found first does not change
// the answer, so one pass serves all 25.
bool contains_pattern(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 17 <= n; i += 16) {
    for (unsigned mask = pair_candidates(bytes + i); mask != 0; mask &= mask - 1) {
      if (pattern_at(text, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (kPairIndex.maybe(bytes[i], bytes[i + 1]) && pattern_at(text, i)) return true;
  }
  return false;
}

bool contains(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

double shannon_entropy(std::string_view text) {
  std::array<std::size_t, 256> counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(text.size());
  double entropy = 0.0;
  for (std::size_t count : counts) {
    if (count == 0) continue;
    double p = static_cast<double>(count) / n;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

// Length in bytes of the White_Space character that starts / ends the text, or 0.
std::size_t white_space_at_front(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t white_space_at_back(std::string_view s) {
  // Every White_Space encoding is a complete sequence starting with a lead byte, so it
  // can be recognised at the end without decoding the rest.
  for (std::size_t len : {1u, 2u, 3u}) {
    if (s.size() >= len && white_space_at_front(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

// ---- known secret shapes, sensitive whatever their length or entropy

constexpr bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
constexpr bool is_word(unsigned char c) {
  return is_alnum(c) || c == '_';
}
constexpr bool is_base64url(unsigned char c) {
  return is_alnum(c) || c == '-' || c == '_';
}
unsigned char at(std::string_view t, std::size_t i) {
  return static_cast<unsigned char>(t[i]);
}
// Whether a token may start here: at the start of the text or after a non-word byte.
bool token_starts(std::string_view t, std::size_t i) {
  return i == 0 || !is_word(at(t, i - 1));
}

// The positions of two different bytes in order, each byte found by memchr from where it
// was last seen: linear in the text, where find_first_of tests every byte against the set.
class TwoBytes {
 public:
  TwoBytes(std::string_view t, char a, char b) : t_(t), a_(a), b_(b), next_a_(find(a, 0)), next_b_(find(b, 0)) {}
  std::size_t next() {
    const std::size_t p = std::min(next_a_, next_b_);
    if (p == std::string_view::npos) return p;
    if (p == next_a_) {
      next_a_ = find(a_, p + 1);
    } else {
      next_b_ = find(b_, p + 1);
    }
    return p;
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= t_.size()) return std::string_view::npos;
    const void* hit = std::memchr(t_.data() + from, c, t_.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data());
  }
  std::string_view t_;
  char a_, b_;
  std::size_t next_a_, next_b_;
};

// Service tokens: a prefix at the start of a token and at least one more character of it.
constexpr std::string_view kTokenPrefixes[] = {
    "ghp_",     "gho_",     "ghu_",     "ghs_",  "ghr_",  "github_pat_",  // GitHub
    "sk_live_", "rk_live_", "sk_test_",                                   // Stripe
    "xoxa-",    "xoxb-",    "xoxp-",    "xoxr-", "xoxs-",                 // Slack
};

bool has_service_token(std::string_view t) {
  // Every prefix ends in '_' or '-', rare bytes in prose: the scan visits only those and
  // tries the prefixes that would end there, instead of searching the text once per prefix.
  TwoBytes ends(t, '_', '-');
  for (std::size_t j = ends.next(); j != std::string_view::npos; j = ends.next()) {
    for (std::string_view prefix : kTokenPrefixes) {
      if (prefix.back() != t[j] || j + 1 < prefix.size()) continue;
      const std::size_t i = j + 1 - prefix.size();
      if (t.compare(i, prefix.size(), prefix) != 0) continue;
      const std::size_t next = j + 1;
      if (token_starts(t, i) && next < t.size() && is_alnum(at(t, next))) return true;
    }
  }
  // Google API keys: "AIza" and 35 more characters.
  constexpr std::size_t kGoogleKeyLength = 39;
  for (std::size_t i = t.find("AIza"); i != std::string_view::npos; i = t.find("AIza", i + 1)) {
    if (!token_starts(t, i) || t.size() - i < kGoogleKeyLength) continue;
    std::size_t k = i + 4;
    while (k < i + kGoogleKeyLength && is_base64url(at(t, k))) ++k;
    if (k == i + kGoogleKeyLength && (k == t.size() || !is_base64url(at(t, k)))) return true;
  }
  // Private keys not in PEM armour (PEM is among the telltale patterns): PuTTY's key files
  // and the Base64 body of an OpenSSH key ("openssh-key-v1").
  return t.find("PuTTY-User-Key-File-") != std::string_view::npos ||
         t.find("b3BlbnNzaC1rZXktdjE") != std::string_view::npos;
}

int base64url_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// A JSON Web Token's header: Base64url of a JSON object naming its "alg".
bool is_jwt_header(std::string_view part) {
  std::string decoded;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : part) {
    const int v = base64url_value(static_cast<unsigned char>(ch));
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  const std::string_view json = trim_white_space(decoded);
  return json.size() >= 2 && json.front() == '{' && json.back() == '}' &&
         json.find("\"alg\"") != std::string_view::npos;
}

// Three (or, encrypted, five) Base64url parts joined by dots, the first a JWT header. Only a
// run with a dot can be one, so the scan goes from dot to dot.
bool has_jwt(std::string_view t) {
  std::size_t scanned = 0;  // runs end before this have been judged
  for (std::size_t dot = t.find('.'); dot != std::string_view::npos; dot = t.find('.', std::max(dot + 1, scanned))) {
    std::size_t start = dot;
    while (start > 0 && (is_base64url(at(t, start - 1)) || at(t, start - 1) == '.')) --start;
    std::size_t end = dot;
    while (end < t.size() && (is_base64url(at(t, end)) || at(t, end) == '.')) ++end;
    scanned = end;
    // A run starts at a Base64url byte: dots before it are not part of it.
    while (start < end && at(t, start) == '.') ++start;
    const std::string_view run = t.substr(start, end - start);
    const std::size_t first_dot = run.find('.');
    if (first_dot != std::string_view::npos && first_dot > 0 &&
        run.find('.', first_dot + 1) != std::string_view::npos && is_jwt_header(run.substr(0, first_dot))) {
      return true;
    }
  }
  return false;
}

constexpr bool is_scheme_char(unsigned char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// scheme://user:password@host, with a password that is not empty.
bool has_url_password(std::string_view t) {
  for (std::size_t sep = t.find("://"); sep != std::string_view::npos; sep = t.find("://", sep + 1)) {
    if (sep == 0 || !is_scheme_char(at(t, sep - 1))) continue;
    std::size_t end = sep + 3;
    while (end < t.size() && at(t, end) > ' ' && t[end] != '/' && t[end] != '?' && t[end] != '#') ++end;
    const std::string_view authority = t.substr(sep + 3, end - sep - 3);
    const std::size_t at_sign = authority.rfind('@');
    if (at_sign == std::string_view::npos || at_sign + 1 == authority.size()) continue;
    const std::size_t colon = authority.substr(0, at_sign).find(':');
    if (colon != std::string_view::npos && colon + 1 < at_sign) return true;
  }
  return false;
}

bool ends_with_secret_word(std::string_view name) {
  for (std::string_view word : {"key", "token", "secret", "password"}) {
    if (name.size() < word.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      same = fold(at(name, name.size() - word.size() + k)) == static_cast<unsigned char>(word[k]);
    }
    if (same) return true;
  }
  return false;
}

constexpr bool is_name_char(unsigned char c) {
  return is_word(c) || c == '-' || c == '.';
}

constexpr std::size_t kMinAssignedValue = 8;

// The value after an assignment's operator: quoted, or up to white space, ';' or ','.
std::size_t assigned_value_length(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i == t.size()) return 0;
  if (t[i] == '"' || t[i] == '\'') {
    const std::size_t close = t.find(t[i], i + 1);
    return close == std::string_view::npos ? 0 : close - i - 1;
  }
  std::size_t end = i;
  while (end < t.size() && at(t, end) > ' ' && t[end] != ';' && t[end] != ',') ++end;
  return end - i;
}

// NAME=value and "name": "value", where the name ends in key, token, secret or password.
bool has_secret_assignment(std::string_view t) {
  TwoBytes operators(t, '=', ':');
  for (std::size_t op = operators.next(); op != std::string_view::npos; op = operators.next()) {
    const bool json = t[op] == ':';
    if (!json && ((op + 1 < t.size() && t[op + 1] == '=') || (op > 0 && std::strchr("=!<>", t[op - 1]) != nullptr))) {
      continue;  // a comparison
    }
    std::size_t name_end = op;
    while (name_end > 0 && (t[name_end - 1] == ' ' || t[name_end - 1] == '\t')) --name_end;
    if (json) {
      // Only the quoted form: a bare "name: value" is too common in prose and logs.
      if (name_end == 0 || t[name_end - 1] != '"') continue;
      --name_end;
      if (op + 1 >= t.size() || t.find_first_not_of(" \t", op + 1) == std::string_view::npos ||
          t[t.find_first_not_of(" \t", op + 1)] != '"') {
        continue;
      }
    }
    std::size_t name_start = name_end;
    while (name_start > 0 && is_name_char(at(t, name_start - 1))) --name_start;
    if (name_start == name_end || !ends_with_secret_word(t.substr(name_start, name_end - name_start))) continue;
    if (assigned_value_length(t, op + 1) >= kMinAssignedValue) return true;
  }
  return false;
}

bool has_known_secret_shape(std::string_view t) {
  return has_service_token(t) || has_url_password(t) || has_secret_assignment(t) || has_jwt(t);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t k = white_space_at_front(text)) text.remove_prefix(k);
  while (std::size_t k = white_space_at_back(text)) text.remove_suffix(k);
  return text;
}

bool is_likely_identifier(std::string_view s) {
  if (s.size() < kIdentifierMin || s.size() > kIdentifierMax) return false;
  bool upper = false, lower = false;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (!((c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return upper && lower;
}

bool is_sensitive(std::string_view text) {
  if (text.size() > kMaxExaminedBytes) return true;
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return true;
  if (contains_pattern(t)) return true;
  if (has_known_secret_shape(t)) return true;
  if (contains(t, '@') && contains(t, '.')) return false;
  if (contains(t, ' ') || contains(t, '\n') || contains(t, '\t')) return false;
  if (t.find("://") != std::string_view::npos) return false;
  for (std::string_view ext : {".md", ".ts", ".tsx", ".json"}) {
    if (ends_with(t, ext)) return false;
  }
  if (is_likely_identifier(t)) return false;
  if (t.size() < kTokenMin || t.size() > kTokenMax) return false;
  for (char c : t) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return shannon_entropy(t) >= kEntropyThreshold;
}

}  // namespace quobe::clipboard_filter
