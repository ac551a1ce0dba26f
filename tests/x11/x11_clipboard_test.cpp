// The clipboard service against a real X server. Run by scripts/x11-tests.sh, which
// starts a private Xvfb for every suite except NoDisplay, and runs NoDisplay without one.
#include "shell/x11_clipboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"

// Xlib last: its macros clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace quobe {
namespace {

using namespace std::chrono_literals;

// The desktop as the commands see it: only the clipboard is real.
struct GtkApp final : AppHandle {
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  bool emit(std::string_view, std::string_view) override { return true; }
  void request_exit(int) override {}
  [[noreturn]] void end_process(int) override { std::abort(); }
  Status open_url(std::string_view) override { return make_error("not here"); }
  Status write_clipboard_text(std::string_view text, bool secret) override {
    return shell::write_gtk_clipboard_text(text, secret);
  }
  Status set_menu(const std::vector<Submenu>&) override { return make_error("not here"); }
  std::optional<Image> default_window_icon() override { return std::nullopt; }
  Status create_tray(TraySpec) override { return make_error("not here"); }
  Status register_hotkey(const KeyCombo&, std::function<void(const HotkeyEvent&)>) override {
    return make_error("not here");
  }
  // Timers are kept for the test to run when it says the delay is over.
  void run_later(std::chrono::milliseconds, std::function<void()> fn) override { timers.push_back(std::move(fn)); }
  bool clear_clipboard_if_holds(const std::array<std::uint8_t, 32>& sha256) override {
    return shell::clear_gtk_clipboard_if_holds(sha256);
  }
  void watch_session(SessionWatch) override {}
  void delay_sleep(bool) override {}
  std::optional<std::uint64_t> idle_ms() override { return std::nullopt; }
  std::vector<std::function<void()>> timers;
};

struct Harness {
  GtkApp app;
  AppState state = make_app_state();
  Context ctx{app, state};
  Reply call(std::string_view name, const Json& args = Json::object()) {
    auto reply = dispatch(name, args.dump(), ctx);
    if (!reply) return Reply{false, "no such command"};
    return *reply;
  }
  std::vector<std::string> history() {
    std::vector<std::string> out;
    for (const auto& e : history_snapshot(*state.clipboard_history)) out.push_back(e.text);
    return out;
  }
};

// Keeps the GTK loop turning (our process may own the selection) until `done` or timeout.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs a shell command on another thread while this one serves the clipboard.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_while_serving(const std::string& command) {
  auto job = std::async(std::launch::async, [command] {
    CommandResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    r.status = pclose(pipe);
    return r;
  });
  serve_until([&] { return job.wait_for(0s) == std::future_status::ready; }, 30s);
  return job.get();
}

std::string temp_file(const std::string& content) {
  std::string path = std::filesystem::temp_directory_path() / ("quobe-x11-" + std::to_string(getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// xclip takes the selection and waits in the background for requests.
void xclip_in(const std::string& text, const std::string& target = "UTF8_STRING") {
  std::string path = temp_file(text);
  std::string command = "xclip -selection clipboard -t " + target + " -i " + path + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(path);
}

CommandResult xclip_out(const std::string& target = "UTF8_STRING") {
  return run_while_serving("xclip -selection clipboard -o -t " + target + " 2>&1");
}

// A text of `size` bytes with multi-byte characters and line breaks in it.
std::string large_text(std::size_t size) {
  std::string s;
  for (int line = 0; s.size() < size; ++line) s += "line " + std::to_string(line) + ": gr\u00fc\u00df \u2603 ok\n";
  s.resize(size);
  while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(s.back()) >= 0xC0) {
    s.back() = '.';  // never end inside a character
  }
  return s;
}

// Wraps the real reader and remembers what it read, so a test knows a poll has happened.
class WatchedReader final : public ClipboardReader {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::size_t attempts = 0;
    std::size_t hint_answers = 0;
    std::size_t count() {
      std::lock_guard lock(mutex);
      return attempts;
    }
    std::size_t hints() {
      std::lock_guard lock(mutex);
      return hint_answers;
    }
    bool seen(const std::string& t) {
      std::lock_guard lock(mutex);
      for (const auto& x : texts) {
        if (x == t) return true;
      }
      return false;
    }
  };
  WatchedReader(std::unique_ptr<ClipboardReader> inner, std::shared_ptr<Log> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  Result<std::string> read_text() override {
    auto r = inner_->read_text();
    std::lock_guard lock(log_->mutex);
    ++log_->attempts;
    if (r) log_->texts.push_back(*r);
    return r;
  }
  bool offers_password_hint() override {
    const bool hint = inner_->offers_password_hint();
    std::lock_guard lock(log_->mutex);
    ++log_->hint_answers;
    return hint;
  }
  void wait_for_change() override { inner_->wait_for_change(); }

 private:
  std::unique_ptr<ClipboardReader> inner_;
  std::shared_ptr<Log> log_;
};

// One monitor thread for the whole program, polling once a second as in the app.
struct LiveMonitor {
  Harness h;
  std::shared_ptr<WatchedReader::Log> reads = std::make_shared<WatchedReader::Log>();

  LiveMonitor() {
    auto log = reads;
    Status s = start_clipboard_monitor(
        h.state.clipboard_history, h.state.clipboard_filter_enabled,
        [log]() -> Result<std::unique_ptr<ClipboardReader>> {
          auto inner = shell::open_x11_clipboard_reader();
          if (!inner) return make_error(inner.error());
          return std::unique_ptr<ClipboardReader>(std::make_unique<WatchedReader>(std::move(*inner), log));
        });
    if (!s) std::abort();
  }
  static LiveMonitor& get() {
    static auto* m = new LiveMonitor;  // the detached thread uses it until the process ends
    return *m;
  }
  bool recorded(const std::string& text, std::chrono::milliseconds timeout) {
    return serve_until(
        [&] {
          auto h2 = h.history();
          return !h2.empty() && h2.front() == text;
        },
        timeout);
  }
};

void require_display() {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "these tests need an X display (scripts/x11-tests.sh)";
}

TEST(X11Clipboard, TextCopiedElsewhereReachesTheHistory) {
  require_display();
  LiveMonitor& m = LiveMonitor::get();
  m.h.call("set_clipboard_filter_enabled", {{"enabled", true}});
  const std::string text = "copied by xclip \u00e9 " + std::to_string(getpid());
  auto start = std::chrono::steady_clock::now();
  xclip_in("  " + text + "\n");
  // One poll a second: about two seconds at most, with slack for a loaded machine.
  ASSERT_TRUE(m.recorded(text, 4s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("  recorded %lld ms after xclip took the clipboard\n", static_cast<long long>(took.count()));

  auto r = m.h.call("get_clipboard_history");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Json::parse(r.body)[0]["text"], text);

  // Nobody copies: the monitor waits without asking the owner anything.
  std::size_t reads = m.reads->count();
  serve_until([] { return false; }, 2500ms);
  EXPECT_EQ(m.reads->count(), reads);
}

TEST(X11Clipboard, CopiedTextIsPastableAfterTheCommandReturns) {
  require_display();
  Harness h;
  const std::string text = "  <p>exported \u2603</p>\n";  // unchanged, white space included
  Reply r = h.call("copy_text_to_clipboard", {{"text", text}});
  ASSERT_TRUE(r.ok) << r.body;
  CommandResult out = xclip_out();
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, text);

  CommandResult targets = xclip_out("TARGETS");
  EXPECT_NE(targets.out.find("UTF8_STRING"), std::string::npos) << targets.out;
  EXPECT_EQ(targets.out.find(shell::kPasswordHintTarget), std::string::npos) << "only secrets carry the hint";
}

TEST(X11Clipboard, SecretCopyOffersThePasswordHint) {
  require_display();
  ASSERT_TRUE(shell::write_gtk_clipboard_text("s3cr3t value", true).ok());
  EXPECT_EQ(xclip_out().out, "s3cr3t value");
  EXPECT_NE(xclip_out("TARGETS").out.find(shell::kPasswordHintTarget), std::string::npos);
  EXPECT_EQ(xclip_out(shell::kPasswordHintTarget).out, "secret");
}

TEST(X11Clipboard, HintedTextIsSkippedWhateverTheFilterSwitch) {
  require_display();
  LiveMonitor& m = LiveMonitor::get();
  for (bool filter : {true, false}) {
    m.h.call("set_clipboard_filter_enabled", {{"enabled", filter}});
    const std::string marker = "before the secret " + std::to_string(getpid()) + (filter ? " on" : " off");
    xclip_in(marker);
    ASSERT_TRUE(m.recorded(marker, 4s));

    // Plain words the content filter would let through: only the hint keeps them out.
    const std::string secret = std::string("correct horse battery staple ") + (filter ? "on" : "off");
    const std::size_t hints = m.reads->hints();
    ASSERT_TRUE(shell::write_gtk_clipboard_text(secret, true).ok());
    // Served until the monitor has read the text and asked its owner (us) for the hint.
    ASSERT_TRUE(serve_until([&] { return m.reads->seen(secret) && m.reads->hints() > hints; }, 4s))
        << "the monitor never read it, or never asked for the hint";
    // The next text recorded shows that the poll of the secret has ended.
    const std::string after = "after the secret " + std::to_string(getpid()) + (filter ? " on" : " off");
    xclip_in(after);
    ASSERT_TRUE(m.recorded(after, 4s));
    const auto history = m.h.history();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[1], marker) << "filter " << (filter ? "on" : "off");
  }
  m.h.call("set_clipboard_filter_enabled", {{"enabled", true}});
}

TEST(X11Clipboard, OneMebibyteRoundTrips) {
  require_display();
  const std::string text = large_text(1 << 20);

  // Our writer to another program.
  Harness h;
  ASSERT_TRUE(h.call("copy_text_to_clipboard", {{"text", text}}).ok);
  CommandResult out = xclip_out();
  EXPECT_EQ(out.out.size(), text.size());
  EXPECT_TRUE(out.out == text);

  // Our reader from our own writer (GTK sends this incrementally), on another thread.
  auto reader = shell::open_x11_clipboard_reader();
  ASSERT_TRUE(reader) << reader.error();
  auto job = std::async(std::launch::async, [&] { return (*reader)->read_text(); });
  serve_until([&] { return job.wait_for(0s) == std::future_status::ready; }, 30s);
  Result<std::string> ours = job.get();
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->size(), text.size());
  EXPECT_TRUE(*ours == text);

  // Our reader from another program.
  std::string other = large_text((1 << 20) + 7);
  other[0] = 'X';
  xclip_in(other);
  Result<std::string> theirs = make_error("not read");
  for (int i = 0; i < 40 && !(theirs && *theirs == other); ++i) {
    std::this_thread::sleep_for(50ms);  // until xclip owns the selection
    theirs = (*reader)->read_text();
  }
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(theirs->size(), other.size());
  EXPECT_TRUE(*theirs == other);

  // And through the monitor into the history, with the filter off (it rejects long texts).
  LiveMonitor& m = LiveMonitor::get();
  m.h.call("set_clipboard_filter_enabled", {{"enabled", false}});
  EXPECT_TRUE(m.recorded(other, 4s));
  m.h.call("set_clipboard_filter_enabled", {{"enabled", true}});
}

TEST(X11Clipboard, SilentOwnerTimesOut) {
  require_display();
  // A client that takes the selection and never answers.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  ::Window w = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), w, CurrentTime);
  XSync(silent, False);

  auto reader = shell::open_x11_clipboard_reader();
  ASSERT_TRUE(reader);
  auto start = std::chrono::steady_clock::now();
  Result<std::string> r = (*reader)->read_text();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_LT(took, 10s) << "the wait is bounded";
  EXPECT_FALSE((*reader)->offers_password_hint());
  XCloseDisplay(silent);

  // The same reader works again once someone answers.
  xclip_in("after the silence");
  for (int i = 0; i < 40 && !(r && *r == "after the silence"); ++i) {
    std::this_thread::sleep_for(50ms);
    r = (*reader)->read_text();
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "after the silence");
}

// A clipboard manager of the kind desktops run: owns CLIPBOARD_MANAGER, and on SAVE_TARGETS
// copies the clipboard's text and becomes the clipboard's owner itself.
class FakeClipboardManager {
 public:
  FakeClipboardManager() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    save_ = XInternAtom(display_, "SAVE_TARGETS", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    prop_ = XInternAtom(display_, "FAKE_MANAGER_DATA", False);
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeClipboardManager() {
    if (display_ == nullptr) return;
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  int saves() const { return saves_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void loop() {
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == SelectionNotify && e.xselection.property == prop_) take_text();
      if (e.type == SelectionRequest) answer(e.xselectionrequest);
    }
  }
  void take_text() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, prop_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    if (data != nullptr) {
      std::lock_guard lock(mutex_);
      text_.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    ++saves_;
    reply(pending_save_, pending_save_.property != None ? pending_save_.property : pending_save_.target);
  }
  void answer(const XSelectionRequestEvent& r) {
    if (r.selection == manager_ && r.target == save_) {
      pending_save_ = r;  // answered once the text is ours
      XConvertSelection(display_, clipboard_, utf8_, prop_, window_, CurrentTime);
      XFlush(display_);
      return;
    }
    Atom property = r.property != None ? r.property : r.target;
    if (r.selection == clipboard_ && r.target == targets_) {
      long list[] = {static_cast<long>(targets_), static_cast<long>(utf8_)};
      XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 2);
    } else if (r.selection == clipboard_ && r.target == utf8_) {
      std::lock_guard lock(mutex_);
      XChangeProperty(display_, r.requestor, property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
    } else {
      property = None;
    }
    reply(r, property);
  }
  void reply(const XSelectionRequestEvent& r, Atom property) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = property;
    n.xselection.time = r.time;
    XSendEvent(display_, r.requestor, False, 0, &n);
    XFlush(display_);
  }

  Display* display_;
  ::Window window_ = 0;
  Atom manager_ = 0, clipboard_ = 0, save_ = 0, targets_ = 0, utf8_ = 0, prop_ = 0;
  XSelectionRequestEvent pending_save_{};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> saves_{0};
};

// This program again, as a client that copies a text and quits (see main).
CommandResult copy_in_child_and_quit(const std::string& text) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  return run_while_serving("'" + self + "' --copy-and-quit '" + text + "' 2>&1");
}

// The same, copying an ordinary text and then a secret over it, as the app does for a
// value copied from the vault.
CommandResult copy_secret_in_child_and_quit(const std::string& plain, const std::string& secret) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  return run_while_serving("'" + self + "' --copy-secret-and-quit '" + plain + "' '" + secret + "' 2>&1");
}

TEST(X11Clipboard, TextOutlivesItsWriterOnlyWithAClipboardManager) {
  require_display();
  CommandResult child = copy_in_child_and_quit("gone with the writer");
  ASSERT_EQ(child.status, 0) << child.out;
  EXPECT_NE(xclip_out().out, "gone with the writer");

  FakeClipboardManager manager;
  ASSERT_TRUE(manager.ok());
  auto start = std::chrono::steady_clock::now();
  child = copy_in_child_and_quit("kept by the manager");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(child.status, 0) << child.out;
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(xclip_out().out, "kept by the manager");
  std::printf("  writer handed over and quit in %lld ms\n", static_cast<long long>(took.count()));
}

TEST(X11Clipboard, ASecretIsNeverHandedToAClipboardManager) {
  require_display();
  FakeClipboardManager manager;
  ASSERT_TRUE(manager.ok());
  CommandResult child = copy_secret_in_child_and_quit("an ordinary text first", "the secret value 7Hq");
  ASSERT_EQ(child.status, 0) << child.out;
  EXPECT_EQ(manager.saves(), 0);
  EXPECT_EQ(manager.received().find("secret value"), std::string::npos) << manager.received();
  EXPECT_NE(xclip_out().out, "the secret value 7Hq") << "the secret ended with its writer";

  // The same manager takes an ordinary text: it was asked, and chose nothing for the secret.
  child = copy_in_child_and_quit("an ordinary text kept");
  ASSERT_EQ(child.status, 0) << child.out;
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(manager.received(), "an ordinary text kept");
}

TEST(NoDisplay, MonitorLogsOneErrorAndCommandsStillAnswer) {
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this suite without DISPLAY";
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  logging::get("clipboard").sinks().push_back(sink);  // kept: the monitor thread may still be logging

  Harness h;
  ASSERT_TRUE(start_clipboard_monitor(h.state.clipboard_history, h.state.clipboard_filter_enabled, [] {
                return shell::open_x11_clipboard_reader();
              }).ok());
  std::vector<spdlog::details::log_msg_buffer> events;
  for (int i = 0; i < 1000 && events.empty(); ++i) {
    std::this_thread::sleep_for(5ms);
    events = sink->last_raw();
  }
  std::this_thread::sleep_for(1500ms);  // a second event would be from a poll, a second after start
  events = sink->last_raw();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, spdlog::level::err);
  std::string text(events[0].payload.begin(), events[0].payload.end());
  EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;

  EXPECT_EQ(h.call("get_clipboard_history").body, "[]");
  EXPECT_TRUE(h.call("set_clipboard_filter_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(h.call("get_clipboard_filter_enabled").body, "false");
  Reply copy = h.call("copy_text_to_clipboard", {{"text", "x"}});
  EXPECT_FALSE(copy.ok);
  EXPECT_EQ(copy.body, "Clipboard unavailable: no display");
}

}  // namespace
}  // namespace quobe

int main(int argc, char** argv) {
  // Helper mode: copy a text, hand it to a clipboard manager if one runs, and quit, as the
  // app does on its way out.
  if (argc == 3 && std::string_view(argv[1]) == "--copy-and-quit") {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    if (!quobe::shell::write_gtk_clipboard_text(argv[2], false).ok()) return 3;
    quobe::shell::store_clipboard_for_manager();
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--copy-secret-and-quit") {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    if (!quobe::shell::write_gtk_clipboard_text(argv[2], false).ok()) return 3;
    if (!quobe::shell::write_gtk_clipboard_text(argv[3], true).ok()) return 3;
    quobe::shell::store_clipboard_for_manager();
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  quobe::logging::init();
  if (std::getenv("DISPLAY") != nullptr && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display %s\n", std::getenv("DISPLAY"));
    return 2;
  }
  return RUN_ALL_TESTS();
}
