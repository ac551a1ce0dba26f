#pragma once
// UTF-8 in its strict form (no overlong forms, no surrogates, nothing above U+10FFFF): the
// one decoder behind every check, so notes, clipboard texts, secrets and error texts that
// reach the page as JSON are judged alike.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quobe::base {

inline constexpr char32_t kBadUtf8 = 0xFFFFFFFF;

// Decodes the code point at s[i] and sets `len` to its length. An ill-formed sequence gives
// kBadUtf8 with the length of its maximal subpart, so each one counts as one bad character.
char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len);

// Index of the first byte that breaks UTF-8, or nullopt for valid text.
std::optional<std::size_t> find_invalid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace quobe::base
