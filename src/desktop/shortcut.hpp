#pragma once
// Key combinations written as text, for the summon key and the menu's accelerators.
#include <string_view>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"

namespace quobe {

inline constexpr std::string_view SUMMON_SHORTCUT = "Super+Shift+Space";

// "Super+Shift+Space", "Ctrl+N", "F1": modifiers first, one key last, joined by '+'.
Result<KeyCombo> parse_shortcut(std::string_view text);

}  // namespace quobe
