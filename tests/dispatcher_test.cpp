/*
 * Sends commands by name with JSON text through a harness of fakes and compares the replies, and
 * calls the quit and window functions directly. An unknown name yields no reply at all; a known
 * one yields an ok flag with a body that is JSON on success and plain error text on failure. The
 * asynchronous form passes the reply to a callback instead, which lets tests check what has
 * happened by the moment of answering. QUIT_IN_PROGRESS is process-wide and no fixture resets it
 * here, so the tests that depend on it set it themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_app.hpp"
#include "lib/app.hpp"
#include "log_capture.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

using test::Harness;

// The complete vocabulary of the page-to-core boundary; a change here is deliberate.
const std::set<std::string> kAllCommands = {
    "list_notes", "read_note", "write_note", "delete_note", "archive_notes", "is_vault_initialized", "initialize_vault",
    "is_vault_unlocked", "unlock_vault", "lock_vault", "list_secret_metadata", "add_secret", "delete_secret",
    "reveal_secret_value", "copy_secret_to_clipboard", "set_security_settings", "get_clipboard_history",
    "copy_text_to_clipboard", "get_clipboard_filter_enabled", "set_clipboard_filter_enabled", "confirm_quit",
    "prepare_for_quit", "get_summon_shortcut_label", "take_summon_notice", "get_app_version_info",
    // What the page asks of the desktop and the network.
    "shell:os_type", "shell:open_url", "shell:set_background_color", "shell:first_frame", "shell:settings_get",
    "shell:settings_set", "shell:app_links", "shell:update_check", "shell:update_install", "shell:process_restart",
    // The page's half of the key that seals secrets on the bridge.
    "agree_bridge_key"};

TEST(CommandTable, NamesAreExactlyTheKnownSetWithoutDuplicates) {
  // A multiset keeps repeated names, so comparing its size with that of the plain set reveals a
  // command registered twice. The two loops then compare the names in both directions, naming each
  // stray or absent command.
  std::multiset<std::string> names;
  for (const Command* c : command_table()) names.emplace(c->name);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), unique.size()) << "a command is registered twice";
  for (const auto& n : unique) EXPECT_TRUE(kAllCommands.count(n)) << "unexpected command " << n;
  // Commands still being built are reported, not silently accepted.
  for (const auto& n : kAllCommands) {
    if (!unique.count(n)) ADD_FAILURE() << "command missing from the table: " << n;
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Harness h;
  // Each is a near miss of a real name: wrong case, a trailing space, a letter short, or the
  // prefix absent or alone. Names are matched whole, with no trimming.
  for (const char* name : {"", "GET_APP_VERSION_INFO", "get_app_version_info ", "Get_app_version_info",
                           "get_app_version_inf", "shell:os_typ", "os_type", "shell:"}) {
    EXPECT_FALSE(h.call(name).has_value()) << '"' << name << '"';
  }
}

TEST(Dispatcher, VersionInfoHasItsKeysInOrder) {
  Harness h;
  auto r = h.call("get_app_version_info");
  ASSERT_TRUE(r && r->ok);
  // Compared as text, so the order of the keys matters, and a change of version has to be repeated
  // here.
  EXPECT_EQ(r->body, R"({"version":"2.1.0-beta.4","channel":"alpha","display_version":"v2.1.0-beta.4"})");
}

TEST(Dispatcher, ShortcutLabelIsConstant) {
  Harness h;
  auto r = h.call("get_summon_shortcut_label");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, "\"Super+Shift+Space\"");
}

TEST(Dispatcher, MalformedArgumentEnvelopesAreRejected) {
  Harness h;
  struct Case {
    const char* args;
    bool ok;
  };
  // Ten thousand unclosed brackets must come back as an ordinary error and not exhaust the stack.
  // The string has to outlive the table, which stores only a pointer to its characters.
  const std::string deep(10000, '[');
  // Empty text and null count as no arguments, and unknown keys are ignored whatever they hold.
  // Any other top-level value that is not an object is refused, as are unfinished JSON and an
  // escape for half a surrogate pair.
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {"null", true},
      {"{\"extra\":1}", true},
      {"{\"extra\":{\"a\":[-1,2.5,true,null,\"s\",{}]}}", true},
      {"[]", false},
      {"42", false},
      {"\"x\"", false},
      {"{", false},
      {"{\"a\":\"\\ud800\"}", false},
      {deep.c_str(), false},
  };
  // Vault commands parse their arguments on a path of their own (in wiping memory): the
  // envelope is judged the same way there.
  for (const char* command : {"get_summon_shortcut_label", "is_vault_unlocked"}) {
    for (const auto& c : cases) {
      auto r = h.call(command, c.args);
      ASSERT_TRUE(r) << c.args;
      // Only the first 40 characters are printed, which keeps the deeply nested case from flooding
      // the output.
      EXPECT_EQ(r->ok, c.ok) << command << ": " << std::string_view(c.args).substr(0, 40) << " -> " << r->body;
      if (!c.ok) {
        // The `*` stands for the envelope as a whole; when a single argument is at fault, its name
        // appears there instead.
        EXPECT_TRUE(r->body.starts_with(std::string("invalid args `*` for command `") + command)) << r->body;
      }
    }
  }
}

TEST(ConfirmQuit, LocksThenEndsOnceAndIgnoresRepeats) {
  Harness h;
  QUIT_IN_PROGRESS = false;
  try {
    confirm_quit(h.app, h.state);
    ADD_FAILURE() << "the first confirm_quit must end the process";
  } catch (const test::ProcessEnded& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(h.app.exit_requests, 1);
  EXPECT_TRUE(QUIT_IN_PROGRESS.load());

  // Repeated through the command table this time: the page gets a normal null reply, and nothing
  // is thrown because the process is not ended again.
  auto again = h.call("confirm_quit");
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(again->body, "null");
  emit_quit_requested(h.app);
  EXPECT_TRUE(h.app.events.empty()) << "no quit event once a quit is confirmed";
  // Put back for later tests, which would otherwise see their quit events suppressed.
  QUIT_IN_PROGRESS = false;
}

TEST(QuitFlow, ExitRequestsAreRefusedAndBecomeEvents) {
  Harness h;
  QUIT_IN_PROGRESS = false;
  EXPECT_FALSE(on_exit_requested(h.app));
  EXPECT_FALSE(on_exit_requested(h.app));
  // Two requests give two events: they are neither merged nor let through.
  EXPECT_EQ(h.app.events, (std::vector<std::string>{"app-quit-requested", "app-quit-requested"}));
}

// Checks the full list of calls, since the order of restoring, showing and focusing is part of the
// behaviour. Without a window both functions return without recording anything.
TEST(WindowVisibility, ShowRestoresShowsFocusesInOrderAndMissingWindowIsANoOp) {
  Harness h;
  show_main_window(h.app);
  hide_main_window(h.app);
  EXPECT_EQ(h.app.calls, (std::vector<std::string>{"unminimize", "show", "focus", "hide"}));
  h.app.has_window = false;
  h.app.calls.clear();
  show_main_window(h.app);
  hide_main_window(h.app);
  EXPECT_TRUE(h.app.calls.empty());
}

// ---- platform commands

TEST(PlatformCommands, AnswerAtOnceThroughTheTable) {
  Harness h;
  test::LogCapture log({"shell"});
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      {"shell:os_type", "{}", true, R"("linux")"},
      {"shell:app_links", "{}", true,
       R"({"support_email":"support@tovrinstudio.com","maker_url":"https://tovrinstudio.com"})"},
      {"shell:open_url", R"({"url":"https://example.org/a"})", true, "null"},
      {"shell:open_url", R"({"url":"MAILTO:someone@example.org"})", true, "null"},
      {"shell:open_url", R"({"url":"file:///etc/passwd"})", false,
       "only http, https, mailto and tel links can be opened"},
      {"shell:open_url", R"({"url":"https://"})", false, "only http, https, mailto and tel links can be opened"},
      {"shell:open_url", "{}", false, "invalid args `url` for command `shell:open_url`: missing required key"},
      {"shell:set_background_color", R"({"r":13,"g":13,"b":16})", true, "null"},
      {"shell:set_background_color", R"({"r":256,"g":0,"b":0})", false, "invalid colour"},
      {"shell:set_background_color", R"({"r":-1,"g":0,"b":0})", false,
       "invalid args `r` for command `shell:set_background_color`: expected a non-negative integer"},
      {"shell:first_frame", R"({"notes":3})", true, "null"},
      {"shell:first_frame", R"({"notes":4})", true, "null"},
  };
  for (const Case& c : cases) {
    auto r = h.call(c.name, c.args);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(r->body, c.body) << c.name << " " << c.args;
  }
  // Only the two accepted links reached the desktop, and the upper-case scheme was passed on
  // unchanged.
  EXPECT_EQ(h.app.opened_urls, (std::vector<std::string>{"https://example.org/a", "MAILTO:someone@example.org"}));
  // One entry for three colour commands: the two refused ones never touched the window.
  EXPECT_EQ(h.app.calls, (std::vector<std::string>{"background"}));
  const auto lines = log.lines();
  // Both first_frame commands answered null, but only the first, with 3 notes, is logged.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info shell: page painted its first frame (3 notes listed)"), 1)
      << "the first frame is reported once";
}

TEST(PlatformCommands, SettingsAreKeptInTheDataHomeAcrossCalls) {
  test::TempDataHome home;
  Harness h;
  auto get = [&h] { return h.call("shell:settings_get", R"({"key":"tovrin-theme"})"); };
  auto r = get();
  ASSERT_TRUE(r && r->ok);
  // A key that was never stored reads as null and is not an error.
  EXPECT_EQ(r->body, "null");
  r = h.call("shell:settings_set", R"({"key":"tovrin-theme","value":"dark"})");
  ASSERT_TRUE(r && r->ok) << r->body;
  r = get();
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, R"("dark")");
  EXPECT_TRUE(std::filesystem::exists(home.home.path / "com.tovrinstudio.tovrin-quobe" / "settings.json"));
  // Values must be strings; a boolean is refused, not converted.
  r = h.call("shell:settings_set", R"({"key":"tovrin-theme","value":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "invalid args `value` for command `shell:settings_set`: expected a string");
}

TEST(PlatformCommands, UpdatesAnswerWhenTheCheckerAnswersAndAtMostOnce) {
  Harness h;
  h.updater.check_outcome = Json{{"version", "9.0.0"}};
  auto r = h.call("shell:update_check");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->body, R"({"version":"9.0.0"})");

  // A later answer reaches the caller's reply once, however often the checker answers.
  h.updater.hold = true;
  std::vector<Reply> replies;
  ASSERT_TRUE(
      dispatch_async("shell:update_install", "{}", h.ctx, [&replies](Reply& reply) { replies.push_back(reply); }));
  EXPECT_TRUE(replies.empty()) << "answered before the checker did";
  ASSERT_EQ(h.updater.held.size(), 1u);
  // The first answer, an error, becomes the reply. The success sent through the same callback
  // afterwards is dropped, so the page never gets two replies to one request.
  h.updater.held[0](make_error("The update's signature does not match the downloaded package"));
  h.updater.held[0](Json(nullptr));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].body, "The update's signature does not match the downloaded package");

  // Without the shell's services the platform commands refuse instead of hanging.
  Context bare{h.app, h.state};
  for (const char* name : {"shell:update_check", "shell:update_install", "shell:settings_get"}) {
    auto refused = dispatch(name, R"({"key":"k"})", bare);
    ASSERT_TRUE(refused) << name;
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->body, "Platform services are not available") << name;
  }
}

TEST(PlatformCommands, RestartAnswersThenAsksToQuit) {
  Harness h;
  QUIT_IN_PROGRESS = false;
  // Starts at -1 so that a callback that never ran cannot be mistaken for one that saw zero exit
  // requests.
  int requests_when_answered = -1;
  ASSERT_TRUE(dispatch_async("shell:process_restart", "{}", h.ctx, [&](Reply& r) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    requests_when_answered = h.app.exit_requests;
  }));
  // The reply has to go out before the exit is requested, since the page might otherwise never
  // receive it: the callback saw 0 requests, and 1 is counted once the dispatch has returned.
  EXPECT_EQ(requests_when_answered, 0);
  EXPECT_EQ(h.app.exit_requests, 1);
}

}  // namespace
}  // namespace quobe
