#pragma once
// The clipboard of a Wayland session, read through the compositor's data-control protocol
// (wlroots desktops, KDE Plasma, Hyprland), which shows every copy, Wayland-native ones
// included, to a client without a window. The reader has its own Wayland connection and
// lives on the monitor thread; writing stays with GTK (through XWayland).
#include <memory>

#include "base/result.hpp"
#include "clipboard/clipboard.hpp"

namespace quobe::shell {

// Fails when there is no Wayland display or its compositor offers no data control.
Result<std::unique_ptr<ClipboardReader>> open_wayland_clipboard_reader();

// The Wayland reader where the session offers one, otherwise the X11 reader.
Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader();

}  // namespace quobe::shell
