#include "clipboard/clipboard.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "clipboard_filter/clipboard_filter.hpp"
#include "crypto/crypto.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

spdlog::logger& log() {
  return logging::get("clipboard");
}

}  // namespace

bool ClipboardHistory::add(std::string text, bool filter_enabled) {
  return add(std::move(text), filter_enabled, base::unix_seconds());
}

bool ClipboardHistory::add(std::string text, bool filter_enabled, std::uint64_t now) {
  if (filter_enabled && clipboard_filter::is_sensitive(text)) {
    crypto::wipe(text.data(), text.capacity());  // a rejected text leaves no copy behind
    return false;
  }
  if (!entries.empty() && entries.front().text == text) return false;
  std::erase_if(entries, [&](const ClipboardEntry& e) { return e.text == text; });
  const std::size_t before = entries.size();
  entries.insert(entries.begin(), ClipboardEntry{std::move(text), now});
  if (before >= max_entries) entries.resize(max_entries);
  return true;
}

std::string clipboard_write_error(const std::string& service_error) {
  if (service_error.starts_with("Clipboard unavailable: ") ||
      service_error.starts_with("Failed to copy to clipboard: ")) {
    return service_error;
  }
  return "Failed to copy to clipboard: " + service_error;
}

std::vector<ClipboardEntry> history_snapshot(Locked<ClipboardHistory>& history) {
  auto guard = history.lock();
  if (guard.poisoned()) return {};
  return guard->entries;
}

bool read_filter_flag(Locked<bool>& flag) {
  auto guard = flag.lock();
  return guard.poisoned() ? true : *guard;
}

void store_filter_flag(Locked<bool>& flag, bool enabled) {
  auto guard = flag.lock();
  if (!guard.poisoned()) *guard = enabled;
}

bool wait_one_second() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return true;
}

ClipboardMonitor::ClipboardMonitor(SharedHistory history, SharedFlag filter_enabled)
    : history_(std::move(history)), filter_enabled_(std::move(filter_enabled)) {}

void ClipboardMonitor::poll(ClipboardReader& reader) {
  Result<std::string> read = reader.read_text();
  if (!read) return;
  // What was read may be a secret that is never recorded: no copy of it outlives the poll.
  struct Wipe {
    std::string& s;
    ~Wipe() { crypto::wipe(s.data(), s.capacity()); }
  } wipe_read{*read};

  std::string_view text = clipboard_filter::trim_white_space(*read);
  if (text.empty()) return;
  // An unchanged clipboard ends here: no lock, no filtering. Only a digest of the last text
  // is kept, so a skipped secret is not held in memory until the next copy.
  const std::array<std::uint8_t, 32> digest = crypto::sha256(crypto::as_bytes(text));
  if (seen_any_ && digest == last_seen_) return;
  // Remembered before filtering, so a rejected text is not examined again while it stays.
  last_seen_ = digest;
  seen_any_ = true;
  // The history goes to the page as JSON: one malformed entry would make the whole list unsendable.
  if (!base::is_valid_utf8(text)) return;

  // A password manager's copy stays out whatever the filter switch says.
  if (reader.offers_password_hint()) return;
  const bool filter = read_filter_flag(*filter_enabled_);

  auto guard = history_->lock();
  if (guard.poisoned()) return;
  guard->add(std::string(text), filter);
}

void run_clipboard_monitor(SharedHistory history, SharedFlag filter_enabled, const ClipboardReaderFactory& open_reader,
                           const PollWait& wait) {
  try {
    Result<std::unique_ptr<ClipboardReader>> reader = open_reader();
    if (reader.ok() && *reader == nullptr) reader = make_error("no clipboard reader");
    if (!reader) {
      log().error("clipboard monitor failed to initialize the clipboard service: {}", reader.error());
      return;
    }
    ClipboardMonitor monitor(std::move(history), std::move(filter_enabled));
    for (;;) {
      (*reader)->wait_for_change();
      if (!wait()) break;
      monitor.poll(**reader);
    }
  } catch (const std::exception& e) {
    // A detached thread must not take the process down with it.
    log().error("clipboard monitor stopped: {}", e.what());
  }
}

Status start_clipboard_monitor(SharedHistory history, SharedFlag filter_enabled, ClipboardReaderFactory open_reader,
                               PollWait wait) {
  try {
    std::thread([history = std::move(history), filter_enabled = std::move(filter_enabled),
                 open_reader = std::move(open_reader), wait = std::move(wait)]() mutable {
      pthread_setname_np(pthread_self(), "clipboard");  // how the thread shows in /proc and top
      run_clipboard_monitor(std::move(history), std::move(filter_enabled), open_reader, wait);
      crypto::release_thread_state();
    }).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("cannot start the clipboard monitor thread: ") + e.what());
  }
  return {};
}

}  // namespace quobe
