#pragma once

namespace quobe::linux_display {

// Sets GDK_BACKEND=x11 and WEBKIT_DISABLE_DMABUF_RENDERER=1, each only when unset.
// Must run before anything starts GTK or WebKit.
void apply_launch_env();

}  // namespace quobe::linux_display
