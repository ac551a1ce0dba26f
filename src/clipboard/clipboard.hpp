#pragma once
// Clipboard history: the last distinct texts copied on the desktop, newest first, fed by a
// monitor thread that polls the system clipboard once a second.
//
// The monitor reaches the clipboard only through ClipboardReader, which the shell
// implements over X11; the thread opens one reader and keeps it for its whole life.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.hpp"
#include "base/result.hpp"

namespace quobe {

struct ClipboardEntry {
  std::string text;
  std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
};

struct ClipboardHistory {
  std::vector<ClipboardEntry> entries;
  std::size_t max_entries = 15;

  // Records a trimmed text as the newest entry; false when it was dropped (judged
  // sensitive while the filter is on, or already the newest entry).
  bool add(std::string text, bool filter_enabled);
  // The same with the clock read by the caller.
  bool add(std::string text, bool filter_enabled, std::uint64_t now);
};

using SharedHistory = std::shared_ptr<Locked<ClipboardHistory>>;
using SharedFlag = std::shared_ptr<Locked<bool>>;

// The page's text for a failed clipboard write. The service names a failure to reach the
// clipboard itself ("Clipboard unavailable: ..."); any other failure is a failed copy.
std::string clipboard_write_error(const std::string& service_error);

// Broken-lock fallbacks live here so the monitor and the commands agree: an empty
// history, a filter that reads as on, and writes that do nothing.
std::vector<ClipboardEntry> history_snapshot(Locked<ClipboardHistory>& history);
bool read_filter_flag(Locked<bool>& flag);
void store_filter_flag(Locked<bool>& flag, bool enabled);

// One connection to the system clipboard, used by one thread.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The current clipboard text; an error when it is empty, holds no text or cannot be read.
  virtual Result<std::string> read_text() = 0;
  // Whether the current owner marks its content as a password (the password-manager hint).
  virtual bool offers_password_hint() = 0;
  // Blocks while the reader knows the clipboard is unchanged since its last read, so that
  // an idle monitor costs nothing; a reader that cannot tell returns at once.
  virtual void wait_for_change() {}
};

using ClipboardReaderFactory = std::function<Result<std::unique_ptr<ClipboardReader>>()>;
// Called before every read; the loop ends when it returns false (only tests do that).
using PollWait = std::function<bool()>;

// Sleeps one second and asks for the next poll.
bool wait_one_second();

// What one poll does: read, trim, skip what was seen last, skip a password manager's copy
// (it offers the password hint), filter, record.
class ClipboardMonitor {
 public:
  ClipboardMonitor(SharedHistory history, SharedFlag filter_enabled);
  void poll(ClipboardReader& reader);

 private:
  SharedHistory history_;
  SharedFlag filter_enabled_;
  std::array<std::uint8_t, 32> last_seen_{};  // SHA-256 of the last text read
  bool seen_any_ = false;
};

// The monitor thread's body: opens the reader, then, for as long as `wait` agrees, waits for
// a possible change, sleeps and polls. When the reader cannot be opened it logs one error
// event and returns.
void run_clipboard_monitor(SharedHistory history, SharedFlag filter_enabled, const ClipboardReaderFactory& open_reader,
                           const PollWait& wait);

// Starts the monitor on a detached thread and returns at once; an error only when the
// thread cannot be created.
Status start_clipboard_monitor(SharedHistory history, SharedFlag filter_enabled, ClipboardReaderFactory open_reader,
                               PollWait wait = wait_one_second);

}  // namespace quobe
