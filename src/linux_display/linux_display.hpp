#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quobe::linux_display {

// Sets GDK_BACKEND=x11 and WEBKIT_DISABLE_DMABUF_RENDERER=1, each only when unset.
// Must run before anything starts GTK or WebKit.
void apply_launch_env();

// The address a test run's web inspector server may listen on, given the "host:port" asked
// for: the same text when the host is a loopback address (127.0.0.0/8 or [::1]), otherwise
// that port on 127.0.0.1; nothing when the text names no port. The inspector can script the
// page and its bridge, so it is never offered to the network.
std::optional<std::string> loopback_inspector_address(std::string_view address);

}  // namespace quobe::linux_display
