#include "clipboard/clipboard.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "clipboard_filter/clipboard_filter.hpp"
#include "crypto/crypto.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): the history
// goes to the page as JSON, and one malformed entry would make the whole list unsendable.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char c1 = at(i + 1);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char c1 = at(i + 1);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

spdlog::logger& log() {
  return logging::get("clipboard");
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool ClipboardHistory::add(std::string text, bool filter_enabled) {
  return add(std::move(text), filter_enabled, unix_seconds());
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
  if (!is_valid_utf8(text)) return;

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
