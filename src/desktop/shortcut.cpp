/*
 * Turns shortcut text into a KeyCombo: parse_shortcut splits it at '+', sets one flag for each
 * part before the last, then has key_name translate the last into its keysym spelling. Matching
 * ignores case through lower, while error texts quote the input as written. The first problem ends
 * the parse with an error, so callers never get a half-filled combo.
 */
#include "desktop/shortcut.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace quobe {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Key names accepted in shortcut texts, mapped to their keysym spelling.
std::optional<std::string> key_name(std::string_view text) {
  std::string k = lower(text);
  // Letters come back in lower case: "Ctrl+N" yields the key "n", and Shift shows only in its
  // flag.
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  if (k == "space") return "space";
  if (k == "enter" || k == "return") return "Return";
  if (k == "tab") return "Tab";
  if (k == "escape" || k == "esc") return "Escape";
  // The length limit leaves std::stoi one or two digits, so it cannot throw; "F01" and "F25" end
  // as nullopt.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k[1] != '0') return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

Result<KeyCombo> parse_shortcut(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return make_error("invalid shortcut \"" + std::string(text) + "\": " + why);
  };
  const std::vector<std::string_view> parts = base::split(text, '+');
  KeyCombo combo;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    bool* flag = m == "ctrl" || m == "control" ? &combo.ctrl
                 : m == "shift"                ? &combo.shift
                 : m == "alt"                  ? &combo.alt
                 : m == "super"                ? &combo.super
                                               : nullptr;
    if (flag == nullptr)
      return fail(parts[i].empty() ? "empty part" : "unknown modifier \"" + std::string(parts[i]) + "\"");
    // "ctrl" and "control" share one flag, so "Ctrl+Control+N" is refused as a repeat.
    if (*flag) return fail("modifier \"" + std::string(parts[i]) + "\" given twice");
    *flag = true;
  }
  if (parts.back().empty()) return fail("no key");
  std::optional<std::string> key = key_name(parts.back());
  if (!key) return fail("unknown key \"" + std::string(parts.back()) + "\"");
  combo.key = *key;
  return combo;
}

}  // namespace quobe
