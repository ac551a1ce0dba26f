/*
 * Follows the compositor's selection events and, on request, pulls the current selection's text
 * out of its owner through a pipe. open() must succeed first: it connects, binds the globals and
 * takes in the initial selection. From then on listeners run inside dispatch(), where they update
 * the table of offers, the current selection and the changed mark; wait_for_change() sleeps on
 * that mark and read_text() clears it. Nothing here locks, so one thread at a time must drive a
 * reader. The factories at the end choose between this reader and the X11 one.
 */
#include "shell/wayland_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "logging/logging.hpp"
#include "shell/x11_clipboard.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quobe::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The same bounds as the X11 reader: per chunk, and for a whole transfer.
constexpr auto kReplyTimeout = std::chrono::milliseconds(1000);
constexpr auto kTransferTimeout = std::chrono::seconds(10);
// Text types in order of preference; each is UTF-8 by definition.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING"};

class WaylandClipboardReader final : public ClipboardReader {
 public:
  WaylandClipboardReader() = default;
  // open() can fail half way, so each handle is tested for null. The display goes last because
  // every other object is a proxy that lives on its connection.
  ~WaylandClipboardReader() override {
    for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  WaylandClipboardReader(const WaylandClipboardReader&) = delete;
  WaylandClipboardReader& operator=(const WaylandClipboardReader&) = delete;

  Status open() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr)
      return make_error(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
    registry_ = wl_display_get_registry(display_);
    // libwayland keeps the pointer to a listener table rather than a copy, hence the static
    // tables; `this` is stored the same way, so the reader must stay at one address.
    static const wl_registry_listener kRegistry = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
          auto* self = static_cast<WaylandClipboardReader*>(data);
          if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && self->manager_ == nullptr) {
            // Binding above the advertised version is a protocol error, and the listener below
            // handles events up to version 2: an advertised 1 binds 1, while 2 or 3 binds 2.
            self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
          } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
          }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &kRegistry, this);
    // The round trip returns after the server has handled the registry request, so every global
    // has been announced by then and a null pointer below really means absent.
    if (wl_display_roundtrip(display_) < 0) return make_error("the Wayland display did not answer");
    if (manager_ == nullptr) return make_error("the compositor offers no data-control protocol");
    if (seat_ == nullptr) return make_error("the compositor offers no seat");
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    static const zwlr_data_control_device_v1_listener kDevice = {
        // A new offer announces its types before it becomes the selection.
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          auto* self = static_cast<WaylandClipboardReader*>(data);
          // Makes an entry even before any type arrives, so an offer without types is still known
          // and gets destroyed with the reader.
          self->offers_[offer];
          static const zwlr_data_control_offer_v1_listener kOffer = {
              [](void* d, zwlr_data_control_offer_v1* o, const char* type) {
                static_cast<WaylandClipboardReader*>(d)->offers_[o].insert(type);
              }};
          zwlr_data_control_offer_v1_add_listener(offer, &kOffer, self);
        },
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<WaylandClipboardReader*>(data)->set_selection(offer);
        },
        [](void* data, zwlr_data_control_device_v1*) { static_cast<WaylandClipboardReader*>(data)->finished_ = true; },
        // The primary selection (middle-click) is not the clipboard.
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          if (offer != nullptr) static_cast<WaylandClipboardReader*>(data)->drop(offer);
        }};
    zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
    // The current selection arrives at once.
    if (wl_display_roundtrip(display_) < 0) return make_error("the Wayland display did not answer");
    // Makes the first wait_for_change() return at once, so that what was copied before the start
    // is read too, even if no selection event came.
    changed_ = true;
    return {};
  }

  Result<std::string> read_text() override {
    // Takes in waiting events without blocking, so the read uses a recent selection. The mark is
    // cleared before the transfer, and receive() dispatches nothing: a copy made meanwhile stays
    // queued and sets the mark later.
    if (!dispatch_pending()) return make_error("the Wayland connection was lost");
    changed_ = false;
    if (selection_ == nullptr) return make_error("the clipboard is empty");
    const std::set<std::string>& types = offers_[selection_];
    const char* type = nullptr;
    for (const char* t : kTextTypes) {
      if (types.count(t) != 0) {
        type = t;
        break;
      }
    }
    if (type == nullptr) {
      logging::get("clipboard").debug("the clipboard holds no text ({} types)", types.size());
      return make_error("the clipboard holds no text");
    }
    Result<std::string> text = receive(type);
    if (!text) logging::get("clipboard").debug("clipboard not read: {}", text.error());
    return text;
  }

  bool offers_password_hint() override {
    // Looks at the announced types alone, with no transfer and no dispatch, so after read_text()
    // it still speaks of the same selection.
    return selection_ != nullptr && offers_[selection_].count(kPasswordHintTarget) != 0;
  }

  void wait_for_change() override {
    // dispatch() also returns true after a signal or an unrelated event, hence the loop around it.
    while (!changed_ && !finished_) {
      if (!dispatch(-1)) return;
    }
  }

 private:
  // A null offer means the clipboard was emptied: the old offer is dropped and selection_ stays
  // null. The same offer sent again must not be dropped, as it is still in use.
  void set_selection(zwlr_data_control_offer_v1* offer) {
    if (selection_ != nullptr && selection_ != offer) drop(selection_);
    selection_ = offer;
    changed_ = true;
  }

  // The table entry and the proxy go together. A stale key could match a later offer allocated at
  // the same address, which would then inherit the old types.
  void drop(zwlr_data_control_offer_v1* offer) {
    if (offer == selection_) selection_ = nullptr;
    offers_.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }

  // Reads what the display sent, waiting up to timeout_ms (-1: for ever); false when the
  // connection is gone.
  bool dispatch(int timeout_ms) {
    // Events already queued are handled without waiting: one of them may be the change.
    if (wl_display_prepare_read(display_) != 0) return wl_display_dispatch_pending(display_) >= 0;
    // Requests still buffered must leave before the poll, or their answers would never come.
    // EAGAIN just means the socket is full. From here each path must either read or cancel, since
    // a read has been announced.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    int n = ::poll(&fd, 1, timeout_ms);
    if (n <= 0) {
      wl_display_cancel_read(display_);
      // A timeout or a signal is no loss of the connection, so the caller may go on.
      return n == 0 || errno == EINTR;
    }
    if (wl_display_read_events(display_) < 0) return false;
    // Reading only queues the events; this call runs the listeners.
    return wl_display_dispatch_pending(display_) >= 0;
  }

  bool dispatch_pending() { return dispatch(0) && !finished_; }

  // Asks the owner for the selection in `type` through a pipe and reads it to the end.
  Result<std::string> receive(const char* type) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    // The request carries its own duplicate of the write end. Ours must be closed, otherwise the
    // pipe would stay open after the owner is done and the end of the text would never show.
    zwlr_data_control_offer_v1_receive(selection_, type, fds[1]);
    ::close(fds[1]);
    wl_display_flush(display_);
    std::string text;
    const auto deadline = Clock::now() + kTransferTimeout;
    char buf[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd fd{fds[0], POLLIN, 0};
      // Waits for one chunk, but never past the whole deadline: with 10000 ms left it waits 1000,
      // with 600 left it waits 600.
      int n = ::poll(&fd, 1, static_cast<int>(std::min(left, kReplyTimeout).count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      // Zero bytes mean the owner closed its end, the one sign that the text is complete. An empty
      // text is an error but leaves changed_ alone, so it isn't retried until the next copy.
      if (got == 0) {
        ::close(fds[0]);
        if (text.empty()) return make_error("the clipboard is empty");
        return text;
      }
      text.append(buf, static_cast<std::size_t>(got));
    }
    logging::get("clipboard").debug("clipboard transfer stopped after {} bytes: {}", text.size(), std::strerror(errno));
    ::close(fds[0]);
    // Whatever arrived is not the whole text: tried again at the next change.
    changed_ = true;
    return make_error("the clipboard owner did not send the text in time");
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  // Either null or a key of offers_, which holds every live offer, including those not yet made
  // the selection.
  zwlr_data_control_offer_v1* selection_ = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::set<std::string>> offers_;
  bool changed_ = false;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<ClipboardReader>> open_wayland_clipboard_reader() {
  auto reader = std::make_unique<WaylandClipboardReader>();
  // On failure the half-opened reader is destroyed here, which releases whatever open() had
  // acquired.
  if (Status s = reader->open(); !s) return make_error(s.error());
  return std::unique_ptr<ClipboardReader>(std::move(reader));
}

Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // With the variable unset, libwayland would try a default socket name; the test sends such
  // sessions, and those where it is empty, straight to X11.
  if (wayland != nullptr && *wayland != '\0') {
    Result<std::unique_ptr<ClipboardReader>> reader = open_wayland_clipboard_reader();
    if (reader) {
      logging::get("clipboard").info("reading the clipboard through the compositor's data control");
      return reader;
    }
    // GNOME, for one: its copies reach XWayland's clipboard, which the X11 reader sees.
    logging::get("clipboard").info("reading the clipboard through X11 ({})", reader.error());
  }
  return open_x11_clipboard_reader();
}

}  // namespace quobe::shell
