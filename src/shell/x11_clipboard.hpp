#pragma once
// The system clipboard service: the CLIPBOARD selection of the X display.
//
// Reading happens on the monitor thread over its own Display connection and a private
// window, so it never waits for the GTK main loop (which may itself own the selection).
// Writing goes through GTK on the main thread, which then owns the selection and serves
// other applications' requests from its loop for as long as the process runs.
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

// Hands the text we own to a running clipboard manager so it outlives the process. May run
// a nested main loop; returns at once when there is no manager or nothing of ours to keep.
void store_clipboard_for_manager();

}  // namespace quobe::shell
