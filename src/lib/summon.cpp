#include "lib/summon.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "logging/logging.hpp"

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
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  if (k == "space") return "space";
  if (k == "enter" || k == "return") return "Return";
  if (k == "tab") return "Tab";
  if (k == "escape" || k == "esc") return "Escape";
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
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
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
    if (*flag) return fail("modifier \"" + std::string(parts[i]) + "\" given twice");
    *flag = true;
  }
  if (parts.back().empty()) return fail("no key");
  std::optional<std::string> key = key_name(parts.back());
  if (!key) return fail("unknown key \"" + std::string(parts.back()) + "\"");
  combo.key = *key;
  return combo;
}

bool KeyRepeatFilter::accept(const HotkeyEvent& event) {
  if (event.state == HotkeyEvent::State::Released) {
    held_ = false;
    released_once_ = true;
    last_release_ = event.time_ms;
    return false;
  }
  // Unsigned difference: right across the wrap of the 32-bit server clock.
  bool repeat =
      (held_ && event.time_ms - last_press_ < kHoldGapMs) || (released_once_ && event.time_ms == last_release_);
  held_ = true;
  last_press_ = event.time_ms;
  return !repeat;
}

void toggle_main_window(AppHandle& app) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  // Decided by visibility alone; when that cannot be told, showing is the safe answer.
  if (window->is_visible().value_or(false)) {
    hide_main_window(app);
  } else {
    show_main_window(app);
  }
}

Status register_global_shortcut(AppHandle& app) {
  Result<KeyCombo> combo = parse_shortcut(SUMMON_SHORTCUT);
  if (!combo) return make_error(combo.error());
  auto filter = std::make_shared<KeyRepeatFilter>();
  Status grabbed = app.register_hotkey(*combo, [&app, filter](const HotkeyEvent& event) {
    if (filter->accept(event)) toggle_main_window(app);
  });
  if (!grabbed) return grabbed;
  logging::get("app").info("registered global shortcut {}", SUMMON_SHORTCUT);
  return {};
}

}  // namespace quobe
