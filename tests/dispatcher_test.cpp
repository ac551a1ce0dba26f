#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_app.hpp"
#include "lib/app.hpp"

namespace quobe {
namespace {

using test::Harness;

// The complete vocabulary of the page-to-core boundary; a change here is deliberate.
const std::set<std::string> kAllCommands = {"list_notes",
                                            "read_note",
                                            "write_note",
                                            "delete_note",
                                            "archive_notes",
                                            "is_vault_initialized",
                                            "initialize_vault",
                                            "is_vault_unlocked",
                                            "unlock_vault",
                                            "lock_vault",
                                            "list_secret_metadata",
                                            "add_secret",
                                            "delete_secret",
                                            "reveal_secret_value",
                                            "copy_secret_to_clipboard",
                                            "get_clipboard_history",
                                            "copy_text_to_clipboard",
                                            "get_clipboard_filter_enabled",
                                            "set_clipboard_filter_enabled",
                                            "confirm_quit",
                                            "prepare_for_quit",
                                            "get_summon_shortcut_label",
                                            "get_app_version_info"};

TEST(CommandTable, NamesAreExactlyTheKnownSetWithoutDuplicates) {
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
  for (const char* name : {"", "GET_APP_VERSION_INFO", "get_app_version_info ", "Get_app_version_info",
                           "get_app_version_inf", "shell:os_type"}) {
    EXPECT_FALSE(h.call(name).has_value()) << '"' << name << '"';
  }
}

TEST(Dispatcher, VersionInfoHasItsKeysInOrder) {
  Harness h;
  auto r = h.call("get_app_version_info");
  ASSERT_TRUE(r && r->ok);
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
  const std::string deep(10000, '[');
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
      EXPECT_EQ(r->ok, c.ok) << command << ": " << std::string_view(c.args).substr(0, 40) << " -> " << r->body;
      if (!c.ok) {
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

  auto again = h.call("confirm_quit");
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(again->body, "null");
  emit_quit_requested(h.app);
  EXPECT_TRUE(h.app.events.empty()) << "no quit event once a quit is confirmed";
  QUIT_IN_PROGRESS = false;
}

TEST(QuitFlow, ExitRequestsAreRefusedAndBecomeEvents) {
  Harness h;
  QUIT_IN_PROGRESS = false;
  EXPECT_FALSE(on_exit_requested(h.app));
  EXPECT_FALSE(on_exit_requested(h.app));
  EXPECT_EQ(h.app.events, (std::vector<std::string>{"app-quit-requested", "app-quit-requested"}));
}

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

}  // namespace
}  // namespace quobe
