/*
 * Drives the clipboard history, the monitor that fills it and the commands around it, without
 * needing a desktop. FakeClipboard holds the current text and counts what is asked of it,
 * FakeReader serves it to the monitor, and MonitorFixture sets a text and runs one poll. Accepted
 * texts land in the history inside AppState, where the tests read them back with history_snapshot.
 * The history and the filter flag sit behind locks, and some tests poison these to reach the
 * fallback paths. One test runs the monitor on a real thread and waits for that thread to end.
 */
#include "clipboard/clipboard.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "fake_app.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

const std::string kSecret = "pTxHKVpJbHB47GmF0MUmJqNnZCb0WPfUKTvTSWd/";  // judged sensitive

// Drops the timestamps so that order and content can be compared in one step.
std::vector<std::string> texts(const std::vector<ClipboardEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// The desktop's clipboard as the monitor sees it, plus a log of what the monitor asked.
struct FakeClipboard {
  std::optional<std::string> text;  // nullopt: empty or not text
  bool password_hint = false;
  // Counts failed reads as well, since read_text raises it before it looks at the text.
  int reads = 0;
  int hint_queries = 0;
  // Not owned: the test's vector must outlive every use of the clipboard. Null turns the log off.
  std::vector<std::string>* trace = nullptr;
};

// Shares the clipboard with the test, which can therefore change the text or the hint after the
// reader has been handed over.
class FakeReader final : public ClipboardReader {
 public:
  explicit FakeReader(std::shared_ptr<FakeClipboard> c) : c_(std::move(c)) {}
  Result<std::string> read_text() override {
    ++c_->reads;
    if (c_->trace) c_->trace->push_back("read");
    // An empty clipboard and one without text look the same to the monitor: both are a failed
    // read.
    if (!c_->text) return make_error("no text");
    return *c_->text;
  }
  bool offers_password_hint() override {
    ++c_->hint_queries;
    return c_->password_hint;
  }
  // Returns at once where a real reader would block, so the monitor loop is paced only by the wait
  // callback the test passes in.
  void wait_for_change() override {
    if (c_->trace) c_->trace->push_back("change?");
  }

 private:
  std::shared_ptr<FakeClipboard> c_;
};

// Has the result type the monitor expects from its opener, so tests can pass it in a lambda.
Result<std::unique_ptr<ClipboardReader>> open_fake(std::shared_ptr<FakeClipboard> clipboard) {
  return std::unique_ptr<ClipboardReader>(std::make_unique<FakeReader>(std::move(clipboard)));
}

// Members are built in the order of declaration: the state and the clipboard must stay above the
// reader and the monitor, whose initialisers use them.
struct MonitorFixture {
  AppState state = make_app_state();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  FakeReader reader{clipboard};
  ClipboardMonitor monitor{state.clipboard_history, state.clipboard_filter_enabled};

  // Puts a text on the clipboard and lets one poll pass.
  void copy(std::optional<std::string> text) {
    clipboard->text = std::move(text);
    monitor.poll(reader);
  }
  void set_filter(bool on) { store_filter_flag(*state.clipboard_filter_enabled, on); }
  std::vector<std::string> history() { return texts(history_snapshot(*state.clipboard_history)); }
};

// Collects the events of one logging target while it lives.
class LogCapture {
 public:
  // Adds a sink to the shared logger that keeps the last 16 events.
  explicit LogCapture(std::string_view target)
      : logger_(logging::get(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    logger_.sinks().push_back(sink_);
  }
  // Removes whichever sink is last, so captures of one target must end in the reverse order of
  // their start and no other sink may be added in between.
  ~LogCapture() { logger_.sinks().pop_back(); }
  std::vector<spdlog::details::log_msg_buffer> events() { return sink_->last_raw(); }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(ClipboardHistory, MostRecentlyCopiedFirstWithoutDuplicates) {
  ClipboardHistory h;
  EXPECT_TRUE(h.add("A", true, 100));
  EXPECT_TRUE(h.add("B", true, 200));
  // A is already present but no longer the newest, so it moves to the front with the new time
  // instead of appearing twice.
  EXPECT_TRUE(h.add("A", true, 300));
  EXPECT_EQ(texts(h.entries), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(h.entries[0].timestamp, 300u) << "a repeated text is renewed";

  // Only a repeat of the front entry is refused. A is at the front now, so nothing changes and add
  // returns false.
  EXPECT_FALSE(h.add("A", true, 400)) << "the newest text again is dropped";
  EXPECT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[0].timestamp, 300u) << "and keeps its time";
}

TEST(ClipboardHistory, KeepsTheFifteenNewest) {
  ClipboardHistory h;
  // Sixteen texts meet a limit of fifteen, so t1 drops out and t2 becomes the oldest.
  for (int i = 1; i <= 16; ++i) EXPECT_TRUE(h.add("t" + std::to_string(i), true, i));
  ASSERT_EQ(h.entries.size(), 15u);
  EXPECT_EQ(h.entries.front().text, "t16");
  EXPECT_EQ(h.entries.back().text, "t2");

  // Moving an entry to the front of a full history drops nothing else.
  EXPECT_TRUE(h.add("t2", true, 17));
  ASSERT_EQ(h.entries.size(), 15u);
  EXPECT_EQ(h.entries.front().text, "t2");
  // t2 was the last entry and is now the first, which leaves t3 at the end.
  EXPECT_EQ(h.entries.back().text, "t3");
}

TEST(ClipboardHistory, FilterDecidesOnlyWhileOn) {
  ClipboardHistory h;
  // The second argument says whether the filter is on. The same text is refused with true and
  // stored with false.
  EXPECT_FALSE(h.add(kSecret, true, 1));
  EXPECT_TRUE(h.entries.empty());
  EXPECT_TRUE(h.add(kSecret, false, 2));
  EXPECT_EQ(texts(h.entries), (std::vector<std::string>{kSecret}));
}

TEST(ClipboardHistory, StampsWithTheWallClock) {
  using std::chrono::system_clock;
  // A time before the epoch gives 0. Converted to unsigned as it is, -3600 would become an
  // enormous time.
  EXPECT_EQ(base::unix_seconds(system_clock::time_point{} - std::chrono::hours(1)), 0u);
  // Part seconds are cut off and not rounded: 2999 ms gives 2.
  EXPECT_EQ(base::unix_seconds(system_clock::time_point{} + std::chrono::milliseconds(2999)), 2u);
  ClipboardHistory h;
  // Reading the clock before and after the call brackets the stamp, so the test holds even if a
  // second passes in between.
  std::uint64_t before = base::unix_seconds();
  ASSERT_TRUE(h.add("x", true));
  EXPECT_GE(h.entries[0].timestamp, before);
  EXPECT_LE(h.entries[0].timestamp, base::unix_seconds());
}

TEST(ClipboardMonitor, TrimsAndSkipsEmptyAndUnreadableClipboards) {
  MonitorFixture f;
  f.copy("  hello  ");
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII. Nothing is left of this text, and it is skipped.
  f.copy(" \u3000\n\t");
  f.copy(std::nullopt);
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
  f.copy("\xC3\x28 not UTF-8");
  // These bytes would encode U+D800. UTF-8 does not allow surrogates, although the byte pattern
  // itself looks well formed.
  f.copy("\xED\xA0\x80 surrogate");
  EXPECT_EQ(f.history(), (std::vector<std::string>{"hello"}));
  // A good text after the bad ones is still recorded, so a refused clipboard does not stop the
  // monitor.
  f.copy("b\u00e9");
  EXPECT_EQ(f.history(), (std::vector<std::string>{"b\u00e9", "hello"}));
}

TEST(ClipboardMonitor, RejectedTextStaysRejectedUntilCopiedAgain) {
  MonitorFixture f;
  f.copy(kSecret);
  EXPECT_TRUE(f.history().empty());
  f.set_filter(false);
  // The monitor remembers the last text it saw even when it was rejected, so switching the filter
  // off does not let this one in afterwards.
  f.copy(kSecret);  // still on the clipboard: not examined again
  EXPECT_TRUE(f.history().empty());
  // A different text replaces the remembered one, and the secret then counts as newly copied.
  f.copy("other");
  f.copy(kSecret);
  EXPECT_EQ(f.history(), (std::vector<std::string>{kSecret, "other"}));
}

TEST(ClipboardMonitor, PasswordHintKeepsTextOutWhateverTheFilterSwitch) {
  MonitorFixture f;
  f.clipboard->password_hint = true;
  f.copy("hunter2");
  // The first text is tried with the filter on and the second with it off. The hint keeps both
  // out.
  f.set_filter(false);
  f.copy("correct horse");
  EXPECT_TRUE(f.history().empty());
  f.clipboard->password_hint = false;
  f.copy("plain words");
  EXPECT_EQ(f.history(), (std::vector<std::string>{"plain words"}));
  // One query for each of the three new texts.
  EXPECT_EQ(f.clipboard->hint_queries, 3);

  // An unchanged clipboard costs one read and nothing else.
  f.set_filter(true);
  // "plain words" is still on the clipboard. Each poll must read it to see that it is unchanged,
  // then stops before asking for the hint.
  int reads = f.clipboard->reads;
  for (int i = 0; i < 3; ++i) f.monitor.poll(f.reader);
  EXPECT_EQ(f.clipboard->reads, reads + 3);
  EXPECT_EQ(f.clipboard->hint_queries, 3);
}

TEST(ClipboardMonitor, BrokenLocksFallBack) {
  MonitorFixture f;
  // The flag is off before it breaks, so the secret would be stored if the old value still
  // counted.
  f.set_filter(false);
  f.state.clipboard_filter_enabled->poison_for_test();
  EXPECT_TRUE(read_filter_flag(*f.state.clipboard_filter_enabled)) << "a broken flag reads as on";
  f.copy(kSecret);
  f.copy("plain");
  EXPECT_EQ(f.history(), (std::vector<std::string>{"plain"}));

  f.state.clipboard_history->poison_for_test();
  f.copy("dropped");
  EXPECT_TRUE(f.history().empty()) << "a broken history reads as empty";
  // The lock still gives access to the data: the one entry is "plain" from before the break,
  // although history_snapshot reports nothing.
  EXPECT_EQ(f.state.clipboard_history->lock()->entries.size(), 1u) << "and takes no new text";
}

TEST(ClipboardMonitor, WaitsForAChangeAndSleepsBeforeEachRead) {
  AppState state = make_app_state();
  auto clipboard = std::make_shared<FakeClipboard>();
  std::vector<std::string> trace;
  clipboard->trace = &trace;
  clipboard->text = "first";
  int waits = 0;
  run_clipboard_monitor(
      state.clipboard_history, state.clipboard_filter_enabled, [&] { return open_fake(clipboard); },
      [&] {
        trace.push_back("wait");
        // Returning false ends the loop. The calls give true, true, false, so there are two reads
        // and the third wait ends the run without another.
        return ++waits <= 2;
      });
  EXPECT_EQ(trace, (std::vector<std::string>{"change?", "wait", "read", "change?", "wait", "read", "change?", "wait"}));
  // The text is read twice but stored once, because the second poll finds it unchanged.
  EXPECT_EQ(texts(history_snapshot(*state.clipboard_history)), (std::vector<std::string>{"first"}));
}

TEST(ClipboardMonitor, UnreachableServiceLogsOneErrorAndEnds) {
  // Must exist before the monitor runs, or the error would be logged without being captured.
  LogCapture log("clipboard");
  AppState state = make_app_state();
  bool waited = false;
  run_clipboard_monitor(
      state.clipboard_history, state.clipboard_filter_enabled,
      []() -> Result<std::unique_ptr<ClipboardReader>> { return make_error("cannot open display \":42\""); },
      [&] { return waited = true; });
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, spdlog::level::err);
  std::string text(events[0].payload.begin(), events[0].payload.end());
  EXPECT_NE(text.find("cannot open display \":42\""), std::string::npos) << text;
  EXPECT_FALSE(waited);
}

TEST(ClipboardMonitor, StartsOnItsOwnThreadAndReturnsAtOnce) {
  AppState state = make_app_state();
  auto clipboard = std::make_shared<FakeClipboard>();
  clipboard->text = "from the thread";
  // Everything the thread touches is owned by it: it may outlive this test.
  auto polled = std::make_shared<std::promise<pid_t>>();
  // The first call lets one poll pass. The second comes after that poll, reports the thread's id
  // and ends the loop.
  auto waits = std::make_shared<int>(0);
  Status started = start_clipboard_monitor(
      state.clipboard_history, state.clipboard_filter_enabled, [clipboard] { return open_fake(clipboard); },
      [polled, waits] {
        if (++*waits < 2) return true;
        polled->set_value(gettid());
        return false;
      });
  ASSERT_TRUE(started.ok());
  auto done = polled->get_future();
  // Blocks until the poll is done, so the history can be checked below without a race.
  const pid_t monitor = done.get();
  EXPECT_NE(monitor, gettid());
  EXPECT_EQ(texts(history_snapshot(*state.clipboard_history)), (std::vector<std::string>{"from the thread"}));
  // The digest's library frees the thread's error state only as the thread ends; the leak check
  // at exit must not run before that, or it reports the state as lost now and then.
  const std::string task = "/proc/self/task/" + std::to_string(monitor);
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ClipboardCommands, HistoryAsJsonNewestFirst) {
  test::Harness h;
  EXPECT_EQ(h.call("get_clipboard_history")->body, "[]");
  {
    // The guard sits in its own block so that the lock is free again before the command reads the
    // history.
    auto history = h.state.clipboard_history->lock();
    history->add("a", true, 1);
    history->add("b \"q\"", true, 1700000000);
  }
  auto r = h.call("get_clipboard_history");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, R"([{"text":"b \"q\"","timestamp":1700000000},{"text":"a","timestamp":1}])");

  // A broken history is still a successful reply with an empty list, not an error for the page.
  h.state.clipboard_history->poison_for_test();
  r = h.call("get_clipboard_history");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, "[]");
}

TEST(ClipboardCommands, CopyWritesTheTextUnchanged) {
  test::Harness h;
  // The \n is a JSON escape inside a raw string and becomes a real line break. Spaces, markup and
  // line break must all arrive untouched.
  auto r = h.call("copy_text_to_clipboard", R"({"text":"  <b>x</b>\n"})");
  ASSERT_TRUE(r && r->ok) << r->body;
  EXPECT_EQ(r->body, "null");
  EXPECT_EQ(h.app.clipboard_writes, (std::vector<std::string>{"  <b>x</b>\n"}));
  EXPECT_FALSE(h.app.last_write_secret);
  EXPECT_TRUE(h.state.clipboard_history->lock()->entries.empty()) << "the monitor records it, not the command";

  h.app.clipboard_error = "selection owner refused";
  r = h.call("copy_text_to_clipboard", R"({"text":"x"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->body, "Failed to copy to clipboard: selection owner refused");

  // A message that already says the clipboard is unavailable is passed on as it is, without the
  // "Failed to copy" prefix.
  h.app.clipboard_error = "Clipboard unavailable: no display";
  EXPECT_EQ(h.call("copy_text_to_clipboard", R"({"text":"x"})")->body, "Clipboard unavailable: no display");

  r = h.call("copy_text_to_clipboard", R"({"text":5})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
}

TEST(ClipboardCommands, FilterSwitch) {
  test::Harness h;
  EXPECT_EQ(h.call("get_clipboard_filter_enabled")->body, "true");
  EXPECT_EQ(h.call("set_clipboard_filter_enabled", R"({"enabled":false})")->body, "null");
  EXPECT_EQ(h.call("get_clipboard_filter_enabled")->body, "false");
  // The string "yes" is refused, not converted to a boolean.
  EXPECT_FALSE(h.call("set_clipboard_filter_enabled", R"({"enabled":"yes"})")->ok);

  h.state.clipboard_filter_enabled->poison_for_test();
  // The write reports success but has no effect: the flag still reads as on, so a broken lock
  // cannot switch the filter off.
  auto r = h.call("set_clipboard_filter_enabled", R"({"enabled":false})");
  ASSERT_TRUE(r && r->ok) << "a broken flag takes writes silently";
  EXPECT_EQ(h.call("get_clipboard_filter_enabled")->body, "true");
}

}  // namespace
}  // namespace quobe
