/* Presses the summon key (Super+Shift+Space) through the X server as a user's key would be
 * pressed (XTest), and reports the top-level windows mapped and unmapped, from the X server's
 * own events. Reads one command a line on stdin: "key" presses and releases the combination
 * and prints "sent <ns> <wall ns>", the CLOCK_MONOTONIC and CLOCK_REALTIME times taken just
 * before the space went down.
 * Prints "ready" once it listens, then "mapped <window> <ns>" and "unmapped <window> <ns>"
 * for every top-level window at least 100x100 pixels. On a private X server nothing else
 * maps windows. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_error(Display* dpy, XErrorEvent* ev) {
  (void)dpy;
  (void)ev;
  return 0;
}

static long long realtime_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int big_top_level(Display* dpy, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs)) return 0;
  return !attrs.override_redirect && attrs.width >= 100 && attrs.height >= 100;
}

int main(void) {
  XSetErrorHandler(ignore_error);
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "summonkey: cannot open display %s\n", XDisplayName(NULL));
    return 2;
  }
  int ev_base, err_base, major, minor;
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) {
    fprintf(stderr, "summonkey: the X server has no XTest extension\n");
    return 2;
  }
  KeyCode super = XKeysymToKeycode(dpy, XK_Super_L);
  KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  KeyCode space = XKeysymToKeycode(dpy, XK_space);
  if (!super || !shift || !space) {
    fprintf(stderr, "summonkey: the keyboard map lacks Super_L, Shift_L or space\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);

  char line[64];
  size_t used = 0;
  struct pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      long long t = now_ns();
      if (ev.type == MapNotify && !ev.xmap.override_redirect && big_top_level(dpy, ev.xmap.window)) {
        printf("mapped 0x%lx %lld\n", (unsigned long)ev.xmap.window, t);
      } else if (ev.type == UnmapNotify && ev.xunmap.event == root && big_top_level(dpy, ev.xunmap.window)) {
        printf("unmapped 0x%lx %lld\n", (unsigned long)ev.xunmap.window, t);
      }
      fflush(stdout);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(0, line + used, sizeof line - 1 - used);
      if (n <= 0) return 0;
      used += (size_t)n;
      line[used] = '\0';
      char* nl;
      while ((nl = strchr(line, '\n')) != NULL) {
        *nl = '\0';
        if (strcmp(line, "key") == 0) {
          XTestFakeKeyEvent(dpy, super, True, CurrentTime);
          XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
          XSync(dpy, False);
          long long t = now_ns(), wall = realtime_ns();
          XTestFakeKeyEvent(dpy, space, True, CurrentTime);
          XTestFakeKeyEvent(dpy, space, False, CurrentTime);
          XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
          XTestFakeKeyEvent(dpy, super, False, CurrentTime);
          XFlush(dpy);
          printf("sent %lld %lld\n", t, wall);
          fflush(stdout);
        }
        used -= (size_t)(nl + 1 - line);
        memmove(line, nl + 1, used + 1);
      }
      if (used >= sizeof line - 1) used = 0; /* an overlong line is dropped */
    }
  }
}
