#pragma once
// JSON text written directly, for an answer too large to build as a tree of values first
// (the notes listing carries every note's text). The output is the same as the JSON
// library's compact dump: only `"`, `\` and control characters are escaped, everything else,
// non-ASCII included, is copied as it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace quobe::base {

// Appends `s` as a quoted JSON string. Throws std::invalid_argument for text that is not
// UTF-8, which JSON cannot carry (nothing is appended then).
void append_json_string(std::string& out, std::string_view s);

inline void append_json_bool(std::string& out, bool b) {
  out.append(b ? "true" : "false");
}

void append_json_uint(std::string& out, std::uint64_t n);

}  // namespace quobe::base
