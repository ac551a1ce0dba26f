// run() with stand-ins for the shell's entry points: the core links and starts without the
// executable, starts the clipboard monitor first and hands a fresh state to the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "fake_app.hpp"
#include "lib/run.hpp"

namespace quobe {
namespace {

struct ShellStopped {};

TEST(Startup, RunStartsTheMonitorThenHandsAFreshStateAndTheSetUpToTheShell) {
  QUIT_IN_PROGRESS = false;
  auto reader_asked = std::make_shared<std::promise<pid_t>>();
  ShellEntry entry;
  entry.open_clipboard_reader = [reader_asked]() -> Result<std::unique_ptr<ClipboardReader>> {
    reader_asked->set_value(gettid());
    return make_error("no clipboard in this test");
  };
  test::FakeApp app;
  bool shell_ran = false;
  entry.run_shell = [&](ShellSetup setup) {
    shell_ran = true;
    EXPECT_TRUE(*setup.state.clipboard_filter_enabled->lock());
    EXPECT_TRUE(setup.state.clipboard_history->lock()->entries.empty());
    EXPECT_FALSE(setup.state.vault_session->lock()->has_value());
    ASSERT_TRUE(setup.setup && setup.menu_event);
    setup.setup(app);
    setup.menu_event(app, "window_hide");
    throw ShellStopped{};  // a real shell never returns
  };
  EXPECT_THROW(run(entry), ShellStopped);
  EXPECT_TRUE(shell_ran);
  EXPECT_TRUE(app.menu.has_value()) << "the set-up installs the menu";
  EXPECT_TRUE(app.hotkey.has_value()) << "the set-up grabs the summon key";
  EXPECT_TRUE(app.tray.has_value()) << "the set-up installs the tray";
  EXPECT_EQ(app.calls, std::vector<std::string>{"hide"}) << "menu ids reach the menu's handler";
  // The monitor thread asks for its reader on its own; a generous bound only keeps a broken
  // build from hanging here.
  auto asked = reader_asked->get_future();
  ASSERT_EQ(asked.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  // The thread still logs the failed reader and frees its state after this; the process must not
  // tear down the logger under it, nor run the leak check before it is gone.
  const std::string task = "/proc/self/task/" + std::to_string(asked.get());
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace quobe

TEST(Startup, CommandLineReadsToggleAndHelpAndIgnoresTheRest) {
  struct Case {
    std::vector<std::string_view> args;
    bool help, toggle;
  } cases[] = {
      {{}, false, false},
      {{"--toggle"}, false, true},
      {{"--help"}, true, false},
      {{"-h", "--toggle"}, true, true},
      {{"%U", "--toggl", "toggle", "--TOGGLE"}, false, false},
  };
  for (const Case& c : cases) {
    quobe::CommandLine cl = quobe::parse_command_line(c.args);
    EXPECT_EQ(cl.help, c.help) << testing::PrintToString(c.args);
    EXPECT_EQ(cl.toggle, c.toggle) << testing::PrintToString(c.args);
  }
  EXPECT_NE(quobe::usage_text().find("--toggle"), std::string_view::npos);
}
