/* The floor for the summon benchmark: the least a program can do to be summoned. It builds a
 * GTK 3 window with a WebKitGTK view holding one focused text area, grabs Super+Shift+Space
 * on the X root window, and on each press hides the window when it is shown, or shows and
 * presents it (with the key's own time stamp) when it is hidden. The probe script given as
 * the only argument reports the page's frames the same way the app's does; its reports are
 * printed as "summon-probe <CLOCK_MONOTONIC ns> <text>". Prints "loaded" once the page is. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static GtkWidget* win;
static KeyCode key;
static const unsigned mods = ShiftMask | Mod4Mask;

static void on_report(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer d) {
  (void)m, (void)d;
  gint64 now_us = g_get_monotonic_time();
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("summon-probe %lld %s\n", (long long)now_us * 1000, text);
  fflush(stdout);
  g_free(text);
}

static void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
  (void)v, (void)d;
  if (e != WEBKIT_LOAD_FINISHED) return;
  printf("loaded\n");
  fflush(stdout);
}

static GdkFilterReturn on_key(GdkXEvent* xevent, GdkEvent* event, gpointer data) {
  (void)event, (void)data;
  XEvent* ev = (XEvent*)xevent;
  if (ev->type != KeyPress || ev->xkey.keycode != key ||
      (ev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != mods)
    return GDK_FILTER_CONTINUE;
  if (gtk_widget_get_visible(win)) {
    gtk_widget_hide(win);
  } else {
    gtk_widget_show(win);
    gtk_window_present_with_time(GTK_WINDOW(win), ev->xkey.time);
  }
  return GDK_FILTER_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: summon_floor PROBE.js\n");
    return 2;
  }
  gchar* probe = NULL;
  if (!g_file_get_contents(argv[1], &probe, NULL, NULL)) {
    fprintf(stderr, "summon_floor: cannot read %s\n", argv[1]);
    return 2;
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      ucm, webkit_user_script_new_for_world(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "probe", NULL, NULL));
  g_signal_connect(ucm, "script-message-received::summonProbe", G_CALLBACK(on_report), NULL);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, "summonProbe", "probe");

  win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1120, 640);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<textarea class='editor-textarea' autofocus style='width:90%;height:90%'></textarea>",
                            "about:blank");
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(view);

  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = DefaultRootWindow(dpy);
  key = XKeysymToKeycode(dpy, XK_space);
  /* Every Caps Lock / Num Lock state, as X matches modifiers exactly (Num Lock is Mod2 here). */
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int i = 0; i < 4; i++) XGrabKey(dpy, key, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  gdk_window_add_filter(gdk_get_default_root_window(), on_key, NULL);
  gtk_main();
  return 0;
}
