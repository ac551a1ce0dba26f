/* Holds a passive grab of Super+Shift+Space on the root window, the way another program
 * that uses the same shortcut would, until it is killed. Prints "grabbed" once the X server
 * has accepted the grab. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  KeyCode space = XKeysymToKeycode(dpy, XK_space);
  XGrabKey(dpy, space, ShiftMask | Mod4Mask, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  printf("grabbed\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}
