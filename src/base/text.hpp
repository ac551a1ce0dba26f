#pragma once
// Small text helpers every module shares: splitting, system error texts, byte views.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quobe::base {

// The pieces between the separators; n separators give n + 1 pieces, empty ones included.
std::vector<std::string_view> split(std::string_view text, char sep);

// Lines without their "\r\n" or "\n"; a final newline does not make an extra line.
std::vector<std::string_view> lines_of(std::string_view text);

// The system's text for an errno value ("No space left on device").
std::string errno_text(int err);

// Whether `text` starts with the lower-case ASCII `prefix`, ignoring the case of `text`.
bool starts_with_nocase(std::string_view text, std::string_view prefix);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quobe::base
