#pragma once
// Decides whether a clipboard text looks like a secret (a key, a token, a private key, a
// connection string) and must stay out of the history. Pure functions, no state.
#include <cstddef>
#include <string_view>

namespace quobe::clipboard_filter {

// Texts longer than this are judged sensitive without looking at them.
inline constexpr std::size_t kMaxExaminedBytes = 20000;

// True when the text is to stay out of the clipboard history.
bool is_sensitive(std::string_view text);

// True for 8 to 55 bytes of [A-Za-z0-9_-] with at least one upper- and one lower-case letter.
bool is_likely_identifier(std::string_view s);

// The text without Unicode White_Space at either end (UTF-8; invalid bytes are kept).
std::string_view trim_white_space(std::string_view text);

}  // namespace quobe::clipboard_filter
