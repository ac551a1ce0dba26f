/* Reports when a program's first top-level window is mapped, from the X server's own
 * events rather than by polling. Prints "ready" once it listens, then
 * "mapped <window> <CLOCK_MONOTONIC ns>" for the first mapped top-level window at least
 * 100x100 pixels, and exits. On a private X server nothing else maps windows. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

/* A window may be gone again before its size is read; the default handler would end the program. */
static int ignore_error(Display* dpy, XErrorEvent* ev) {
  (void)dpy;
  (void)ev;
  return 0;
}

int main(void) {
  XSetErrorHandler(ignore_error);
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "mapwait: cannot open display %s\n", XDisplayName(NULL));
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != MapNotify || ev.xmap.override_redirect) continue;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, ev.xmap.window, &attrs) || attrs.width < 100 || attrs.height < 100) continue;
    printf("mapped 0x%lx %lld\n", (unsigned long)ev.xmap.window, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stdout);
    return 0;
  }
}
