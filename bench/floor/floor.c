/* The floor for start-up, memory and idle comparisons: a bare GTK 3 window with a WebKitGTK
 * view loading a one-line page that sends one script message once its first frame has been
 * painted (the same signal the app's page gives). Prints "first message" when it arrives,
 * then keeps running until killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager* m, WebKitJavascriptResult* v, gpointer d) {
  (void)m, (void)v, (void)d;
  static int seen = 0;
  if (!seen++) {
    printf("first message\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1120, 640);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<script>requestAnimationFrame(()=>setTimeout(()=>window.webkit.messageHandlers.floor.postMessage(1)))</script>",
      "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
