#pragma once
// The system clipboard service: the CLIPBOARD selection of the X display.
//
// Reading happens on the monitor thread over its own Display connection and a private
// window, so it never waits for the GTK main loop (which may itself own the selection).
// Writing goes through GTK on the main thread, which then owns the selection and serves
// other applications' requests from its loop for as long as the process runs.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "clipboard/clipboard.hpp"

namespace quobe::shell {

// The target a password manager offers beside a secret; its content is "secret".
inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

// Opens a reader with its own connection; null display_name means $DISPLAY.
Result<std::unique_ptr<ClipboardReader>> open_x11_clipboard_reader(const char* display_name = nullptr);

// Puts text on CLIPBOARD as UTF-8 text; `secret` also offers the password-manager hint
// and keeps the text from ever being handed to a clipboard manager. Main thread only.
// Without a display the error starts "Clipboard unavailable: ".
Status write_gtk_clipboard_text(std::string_view text, bool secret);

// Empties CLIPBOARD when the X server still names us its owner and our text there has this
// SHA-256; false, touching nothing, otherwise. Main thread only.
bool clear_gtk_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256);

// Hands the text we own to a running clipboard manager so it outlives the process. May run
// a nested main loop; returns at once when there is no manager or nothing of ours to keep.
void store_clipboard_for_manager();

}  // namespace quobe::shell
