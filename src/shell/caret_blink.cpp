// The web view's caret does not blink. WebKit blinks it for as long as an editable element
// has focus, and every blink repaints the page and the window: 0.6 to 3.7 s of CPU a minute
// measured here while the app sat idle with the caret in the editor. GTK's own text widgets
// stop blinking after gtk-cursor-blink-timeout, which the web view ignores; and turning
// blinking off once the view has started leaves WebKit repainting on every frame. So it is
// off before the view exists: the caret is always shown, as GTK shows it once its timeout
// has passed.
#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace quobe::shell {

void steady_caret() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
  }
}

}  // namespace quobe::shell
