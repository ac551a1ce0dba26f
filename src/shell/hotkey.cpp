// The desktop-wide hotkey: a passive key grab on the X root window. The grab is made for
// every Caps Lock / Num Lock state, since X matches modifiers exactly. The key events reach
// us through a GDK filter on the root window, so the handler runs on the event loop.
#include <string>
#include <vector>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

// After our own headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace quobe::shell {
namespace {

struct Grab {
  Display* display = nullptr;
  ::Window root = 0;
  KeyCode keycode = 0;
  unsigned mods = 0;
  unsigned ignored = 0;  // lock modifiers the grab does not care about
  std::function<void(const HotkeyEvent&)> handler;
};

// The modifier bits a key is mapped to (for example Num_Lock on Mod2).
unsigned modifier_mask(Display* display, std::initializer_list<KeySym> syms) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (KeySym sym : syms) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) continue;
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::vector<unsigned> lock_variants(unsigned numlock) {
  std::vector<unsigned> v{0, LockMask};
  if (numlock != 0 && numlock != LockMask) v.insert(v.end(), {numlock, numlock | LockMask});
  return v;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* grab = static_cast<Grab*>(data);
  auto* ev = static_cast<XEvent*>(xevent);
  if ((ev->type != KeyPress && ev->type != KeyRelease) || ev->xkey.keycode != grab->keycode) {
    return GDK_FILTER_CONTINUE;
  }
  // A release counts whatever modifiers are still down: it ends the hold.
  bool pressed = ev->type == KeyPress;
  if (pressed && (ev->xkey.state & ~grab->ignored & 0xff) != grab->mods) return GDK_FILTER_CONTINUE;
  if (pressed) instance().note_user_time(static_cast<std::uint32_t>(ev->xkey.time));
  HotkeyEvent event{pressed ? HotkeyEvent::State::Pressed : HotkeyEvent::State::Released,
                    static_cast<std::uint32_t>(ev->xkey.time)};
  try {
    grab->handler(event);
  } catch (const std::exception& e) {
    logging::get("shell").error("hotkey handler failed: {}", e.what());
  }
  return GDK_FILTER_REMOVE;
}

std::string x_error_text(Display* display, int code) {
  char text[256] = {0};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

}  // namespace

Status Shell::register_hotkey(const KeyCombo& combo, std::function<void(const HotkeyEvent&)> handler) {
  GdkDisplay* gdisplay = gdk_display_get_default();
  if (gdisplay == nullptr || !GDK_IS_X11_DISPLAY(gdisplay)) {
    return make_error("desktop-wide shortcuts need an X11 display");
  }
  auto grab = std::make_unique<Grab>();
  grab->display = GDK_DISPLAY_XDISPLAY(gdisplay);
  grab->root = DefaultRootWindow(grab->display);
  grab->handler = std::move(handler);

  KeySym sym = XStringToKeysym(combo.key.c_str());
  if (sym == NoSymbol) return make_error("unknown key " + combo.key);
  grab->keycode = XKeysymToKeycode(grab->display, sym);
  if (grab->keycode == 0) return make_error("the keyboard has no key for " + combo.key);

  unsigned super = 0;
  if (combo.super) {
    super = modifier_mask(grab->display, {XK_Super_L, XK_Super_R});
    if (super == 0) super = Mod4Mask;
  }
  grab->mods = (combo.shift ? ShiftMask : 0u) | (combo.ctrl ? ControlMask : 0u) | (combo.alt ? Mod1Mask : 0u) | super;
  unsigned numlock = modifier_mask(grab->display, {XK_Num_Lock});
  grab->ignored = LockMask | numlock;

  // X reports a refused grab (BadAccess: another client holds it) asynchronously; the trap
  // syncs and hands back the error code.
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned extra : lock_variants(numlock)) {
    XGrabKey(grab->display, grab->keycode, grab->mods | extra, grab->root, False, GrabModeAsync, GrabModeAsync);
  }
  int error = gdk_x11_display_error_trap_pop(gdisplay);
  if (error != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned extra : lock_variants(numlock)) {
      XUngrabKey(grab->display, grab->keycode, grab->mods | extra, grab->root);
    }
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    std::string why = x_error_text(grab->display, error);
    if (error == BadAccess) return make_error("the key combination is already taken by another X client (" + why + ")");
    return make_error("the X server refused the key grab (" + why + ")");
  }
  // The grab lives as long as the process.
  gdk_window_add_filter(gdk_get_default_root_window(), filter, grab.release());
  return {};
}

}  // namespace quobe::shell
