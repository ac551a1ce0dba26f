#include "shell/x11_clipboard.hpp"

#include <gtk/gtk.h>
#include <poll.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"

// Xlib defines Status, None, True and friends as macros; it comes last, and the one
// macro that clashes with our own names goes at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace quobe::shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one request, or to deliver one chunk of a large
// (INCR) transfer, and how long a whole transfer may take.
constexpr auto kReplyTimeout = std::chrono::milliseconds(1000);
constexpr auto kTransferTimeout = std::chrono::seconds(10);
// Each request uses the next of these properties, so that a late answer to an earlier,
// abandoned request cannot be taken for the answer to the current one.
constexpr int kPropertyRing = 4;

struct Property {
  Atom type = 0;
  int format = 0;
  std::string bytes;  // for format 32, packed longs as Xlib returns them
};

class X11ClipboardReader final : public ClipboardReader {
 public:
  explicit X11ClipboardReader(Display* display) : display_(display) {
    ::Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    // Property changes on our window pace INCR transfers.
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    incr_ = XInternAtom(display_, "INCR", False);
    hint_ = XInternAtom(display_, kPasswordHintTarget, False);
    for (int i = 0; i < kPropertyRing; ++i) {
      std::string name = "QUOBE_CLIPBOARD_" + std::to_string(i);
      ring_[i] = XInternAtom(display_, name.c_str(), False);
    }
    // The server tells us whenever CLIPBOARD changes hands (every copy re-asserts ownership),
    // so an unchanged clipboard needs no request to its owner at all.
    int error_base = 0, major = 5, minor = 0;
    if (XFixesQueryExtension(display_, &xfixes_event_, &error_base) && XFixesQueryVersion(display_, &major, &minor)) {
      XFixesSelectSelectionInput(display_, window_, clipboard_,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      tracks_owner_ = true;
    }
  }
  ~X11ClipboardReader() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  X11ClipboardReader(const X11ClipboardReader&) = delete;
  X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

  Result<std::string> read_text() override {
    // Changes reported so far are covered by this read; the mark is cleared before asking,
    // so that a change during the transfer is not lost.
    drain_events();
    changed_ = false;
    bool refused = false;
    Result<Property> p = convert(utf8_, &refused);
    // A refusal is the owner's answer for as long as it owns the clipboard; anything else
    // (a timeout, a broken transfer) is tried again at the next poll.
    if (!p) {
      if (!refused) changed_ = true;
      return make_error(p.error());
    }
    if (p->format != 8) return make_error("the clipboard owner sent text in an unexpected format");
    return std::move(p->bytes);
  }

  void wait_for_change() override {
    if (!tracks_owner_) return;
    for (;;) {
      drain_events();
      if (changed_) return;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    }
  }

  bool offers_password_hint() override {
    bool refused = false;
    Result<Property> p = convert(targets_, &refused);
    if (!p || p->format != 32) return false;
    const std::size_t count = p->bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
      long atom = 0;
      std::memcpy(&atom, p->bytes.data() + i * sizeof(long), sizeof(long));
      if (static_cast<Atom>(atom) == hint_) return true;
    }
    return false;
  }

 private:
  // Every event passes here, so that no change of owner goes unnoticed.
  void take_event(XEvent& event) {
    XNextEvent(display_, &event);
    if (tracks_owner_ && event.type == xfixes_event_ + XFixesSelectionNotify) changed_ = true;
  }

  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      take_event(event);
    }
  }

  // Waits for the next event until the deadline; false on timeout.
  bool next_event(XEvent& event, Clock::time_point deadline) {
    for (;;) {
      if (XPending(display_) > 0) {
        take_event(event);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
  }

  // Reads and deletes our property; the deletion is what asks an INCR sender for more.
  Result<Property> take_property(Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                                &count, &after, &data);
    if (rc != Success) {
      if (data != nullptr) XFree(data);
      return make_error("the clipboard data could not be read");
    }
    Property p;
    p.type = type;
    p.format = format;
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data != nullptr) {
      p.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return p;
  }

  Result<Property> receive_incremental(Atom property, Clock::time_point start) {
    std::string text;
    int format = 8;
    Atom type = 0;
    for (;;) {
      Clock::time_point deadline = std::min(Clock::now() + kReplyTimeout, start + kTransferTimeout);
      XEvent event;
      if (!next_event(event, deadline)) return make_error("the clipboard owner stopped sending");
      if (event.type != PropertyNotify || event.xproperty.window != window_ || event.xproperty.atom != property ||
          event.xproperty.state != PropertyNewValue) {
        continue;
      }
      Result<Property> chunk = take_property(property);
      if (!chunk) return chunk;
      if (chunk->bytes.empty()) break;
      format = chunk->format;
      type = chunk->type;
      text += chunk->bytes;
    }
    return Property{type, format, std::move(text)};
  }

  // Asks the selection owner to convert CLIPBOARD to `target` into our window; `refused`
  // tells an owner's refusal (or no owner) from a failed transfer.
  Result<Property> convert(Atom target, bool* refused) {
    // Whatever is still queued belongs to earlier, finished or abandoned requests.
    drain_events();
    Atom property = ring_[next_++ % kPropertyRing];
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
    XFlush(display_);

    const Clock::time_point start = Clock::now();
    for (;;) {
      XEvent event;
      if (!next_event(event, start + kReplyTimeout)) return make_error("the clipboard owner did not answer");
      if (event.type != SelectionNotify || event.xselection.requestor != window_ ||
          event.xselection.selection != clipboard_) {
        continue;
      }
      if (event.xselection.property == None) {
        *refused = true;
        return make_error("the clipboard holds no text");
      }
      if (event.xselection.property != property) continue;  // a late answer to an earlier request
      break;
    }
    Result<Property> p = take_property(property);
    if (!p || p->type != incr_) return p;
    return receive_incremental(property, start);
  }

  Display* display_;
  ::Window window_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, targets_ = 0, incr_ = 0, hint_ = 0;
  Atom ring_[kPropertyRing] = {};
  unsigned next_ = 0;
  bool tracks_owner_ = false;
  int xfixes_event_ = 0;
  bool changed_ = true;  // nothing read yet
};

// ---- writing, through GTK

enum TargetInfo : guint { kInfoText = 1, kInfoHint = 2 };

struct OwnedText {
  std::string text;
  bool secret = false;
  ~OwnedText() {
    if (secret) explicit_bzero(text.data(), text.capacity());
  }
};

// The text GTK serves for us now; null once another owner took CLIPBOARD (GTK releases it).
OwnedText* g_owned = nullptr;

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  auto* owned = static_cast<OwnedText*>(owner);
  if (info == kInfoHint) {
    static const char kSecret[] = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kSecret),
                           sizeof kSecret - 1);
    return;
  }
  gtk_selection_data_set_text(data, owned->text.data(), static_cast<gint>(owned->text.size()));
}

void release(GtkClipboard*, gpointer owner) {
  if (owner == g_owned) g_owned = nullptr;
  delete static_cast<OwnedText*>(owner);
}

}  // namespace

Result<std::unique_ptr<ClipboardReader>> open_x11_clipboard_reader(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) {
    std::string name = XDisplayName(display_name);
    if (name.empty()) return make_error("no X display: DISPLAY is not set");
    return make_error("cannot open X display \"" + name + "\"");
  }
  return std::unique_ptr<ClipboardReader>(std::make_unique<X11ClipboardReader>(display));
}

quobe::Status write_gtk_clipboard_text(std::string_view text, bool secret) {
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return make_error("the text is too large");
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("Clipboard unavailable: no display");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return make_error("Clipboard unavailable: no clipboard on this display");

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kInfoText);
  if (secret) gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, kInfoHint);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* owned = new OwnedText{std::string(text), secret};
  const bool ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, release, owned);
  gtk_target_table_free(targets, count);
  if (!ok) {
    delete owned;  // GTK forgets the callbacks when it could not take the selection
    return make_error("could not become the clipboard owner");
  }
  g_owned = owned;
  // Lets a clipboard manager keep an ordinary text once we quit (see
  // store_clipboard_for_manager). A secret is never offered for keeping: it ends with us.
  // (Taking the selection anew above has cleared what an earlier text allowed.)
  if (!secret) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

bool clear_gtk_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || g_owned == nullptr) return false;
  // GTK learns of a new owner only when that event comes through the loop: the server is
  // asked directly, so that a text another program copied a moment ago is never cleared.
  if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) == nullptr) return false;
  const std::string& text = g_owned->text;
  const auto held = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!crypto::constant_time_equal(held, sha256)) return false;
  gtk_clipboard_clear(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
  return true;
}

void store_clipboard_for_manager() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !gdk_display_supports_clipboard_persistence(display)) return;
  gtk_clipboard_store(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
}

}  // namespace quobe::shell
