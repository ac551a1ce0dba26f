/* Plays the one part of a window manager the tests need: when a client asks to be
 * minimised (a WM_CHANGE_STATE IconicState message to the root window), unmap the window
 * and mark it Iconic in WM_STATE. Prints "ready", then one line per minimised window. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  Atom change_state = XInternAtom(dpy, "WM_CHANGE_STATE", False);
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != ClientMessage || ev.xclient.message_type != change_state || ev.xclient.data.l[0] != IconicState) {
      continue;
    }
    Window w = ev.xclient.window;
    long state[2] = {IconicState, None};
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace, (unsigned char*)state, 2);
    XUnmapWindow(dpy, w);
    XSync(dpy, False);
    printf("iconified 0x%lx\n", w);
    fflush(stdout);
  }
}
