// The window, quit, menu, tray and summon-key logic against the recording fake desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fake_app.hpp"
#include "lib/app.hpp"
#include "lib/setup.hpp"
#include "lib/summon.hpp"
#include "linux_tray/linux_tray.hpp"
#include "log_capture.hpp"
#include "menu/menu.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

using test::FakeApp;
using test::LogCapture;
using test::ProcessEnded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Calls = std::vector<std::string>;
// The window calls the fake must record, in this order, whenever something brings the main window
// forward: it is restored first, then shown, then focused. The tests compare whole call lists, so
// an additional or reordered call fails them.
const Calls kBringForward = {"unminimize", "show", "focus"};
const std::string kSupportMail = "mailto:support@tovrinstudio.com?subject=Tovrin%20Quobe%20Linux%20Support";

// QUIT_IN_PROGRESS is process-wide; every test starts with it cleared.
class Desktop : public ::testing::Test {
 protected:
  // Also throws away any summon notice an earlier test left pending. The notice is not held by the
  // fake app, so a new fixture alone would not get rid of it.
  void SetUp() override {
    QUIT_IN_PROGRESS = false;
    (void)take_summon_notice();
  }
  // Cleared on the way out too, because plain TEST cases in the same process do not pass through
  // SetUp.
  void TearDown() override { QUIT_IN_PROGRESS = false; }
  // The summon key remembers what it learnt under the data directory.
  test::TempDataHome home;
  // Declared after the data home, so the temporary directory exists before the app is built and is
  // still there when the app is destroyed.
  FakeApp app;
};

// Gives a combination one fixed spelling, whatever order its modifiers were written in: C for
// ctrl, S for shift, A for alt, W for super, a dash, then the key. Super+Shift+Space becomes
// "SW-space", and a key without modifiers keeps the dash, as in "-F1".
std::string describe(const KeyCombo& k) {
  return std::string(k.ctrl ? "C" : "") + (k.shift ? "S" : "") + (k.alt ? "A" : "") + (k.super ? "W" : "") + "-" +
         k.key;
}

// ---- application menu

struct MenuRow {
  std::string id;
  std::string label;
  std::string accelerator;  // "" for none, else describe() of the parsed combination
  // Expected value of the entry's flag of the same name. It is false in the rows without an
  // accelerator, but also in several that have one, such as "C-w" and "C-q", so it cannot be
  // derived from the accelerator field.
  bool key_reaches_page;
  std::vector<std::string> events;
  Calls calls;
  // Defaults to empty so that a row only spells it out when choosing the item opens a link;
  // contact_support is the one that does.
  std::vector<std::string> urls = {};
};

// The expected behaviour of each menu item, looked up by id, so the order of rows is free here
// while the tree test below fixes the order on screen. A new menu item needs a row here and a
// place in that test. Most items emit an event and bring the window forward; file_quit emits
// without touching the window, and window_minimize and window_hide act on the window without an
// event.
const std::vector<MenuRow>& menu_rows() {
  static const std::vector<MenuRow> rows = {
      {"new_draft", "New Scratchpad Draft", "C-n", true, {"menu-new-draft"}, kBringForward},
      {"new_saved_note", "New Saved Note", "CS-n", false, {"menu-new-saved-note"}, kBringForward},
      {"save_note", "Save", "C-s", true, {"menu-save"}, kBringForward},
      {"save_permanent", "Save as Permanent Note", "CS-s", false, {"menu-save-permanent"}, kBringForward},
      {"delete_note", "Delete Current Note", "", false, {"menu-delete-note"}, kBringForward},
      {"archive_stale", "Archive Stale Scratchpad Notes", "", false, {"menu-archive-stale"}, kBringForward},
      {"file_close", "Close", "C-w", false, {"window-close-requested"}, kBringForward},
      {"file_quit", "Quit Tovrin Quobe", "C-q", false, {"app-quit-requested"}, {}},
      {"view_edit", "Edit Mode", "", false, {"menu-view-edit"}, kBringForward},
      {"view_split", "Split Mode", "", false, {"menu-view-split"}, kBringForward},
      {"view_preview", "Preview Mode", "", false, {"menu-view-preview"}, kBringForward},
      {"command_palette", "Command Palette", "C-p", true, {"menu-command-palette"}, kBringForward},
      {"clipboard_history", "Clipboard History", "CS-v", true, {"menu-clipboard-history"}, kBringForward},
      {"toggle_line_numbers", "Show Line Numbers", "", false, {"menu-toggle-line-numbers"}, kBringForward},
      {"theme_light", "Light Theme", "", false, {"menu-theme-light"}, kBringForward},
      {"theme_dark", "Dark Theme", "", false, {"menu-theme-dark"}, kBringForward},
      {"theme_system", "System Theme", "", false, {"menu-theme-system"}, kBringForward},
      {"window_minimize", "Minimize", "", false, {}, {"minimize"}},
      {"window_hide", "Hide Window", "SW-space", false, {}, {"hide"}},
      {"window_show", "Show Window", "", false, {}, kBringForward},
      {"window_close", "Close Window", "", false, {"window-close-requested"}, kBringForward},
      {"help_guide", "Tovrin Quobe Help", "-F1", true, {"menu-help"}, kBringForward},
      {"contact_support", "Contact Support\u2026", "", false, {}, kBringForward, {kSupportMail}},
      {"about", "About Tovrin Quobe", "", false, {"menu-about"}, kBringForward},
      {"check_updates", "Check for Updates\u2026", "", false, {"menu-check-updates"}, kBringForward},
  };
  return rows;
}

TEST_F(Desktop, MenuTreeHasEveryItemInOrderWithSeparatorsAndStandardEditItems) {
  // Each submenu is flattened into one line of text, so a single comparison covers ids, order and
  // separators, and a mismatch prints the whole tree. The Edit submenu, for instance, becomes
  // "Edit: <cut> <copy> <paste> - <select-all>".
  std::vector<std::string> shape;
  for (const Submenu& sub : menu::app_menu()) {
    EXPECT_TRUE(sub.enabled);
    std::string line = sub.label + ":";
    for (const MenuEntry& e : sub.entries) {
      EXPECT_TRUE(e.enabled);
      // Only plain items carry an id worth printing. The standard edit entries are told apart by
      // kind, so each gets a marker in angle brackets that cannot be mistaken for an id.
      switch (e.kind) {
        case MenuEntry::Kind::Item:
          line += " " + e.id;
          break;
        case MenuEntry::Kind::Separator:
          line += " -";
          break;
        case MenuEntry::Kind::Cut:
          line += " <cut>";
          break;
        case MenuEntry::Kind::Copy:
          line += " <copy>";
          break;
        case MenuEntry::Kind::Paste:
          line += " <paste>";
          break;
        case MenuEntry::Kind::SelectAll:
          line += " <select-all>";
          break;
      }
    }
    shape.push_back(line);
  }
  EXPECT_THAT(shape,
              ElementsAre("File: new_draft new_saved_note save_note save_permanent - delete_note archive_stale - "
                          "file_close file_quit",
                          "Edit: <cut> <copy> <paste> - <select-all>",
                          "View: view_edit view_split view_preview - command_palette clipboard_history - "
                          "toggle_line_numbers - theme_light theme_dark theme_system",
                          "Window: window_minimize window_hide window_show - window_close",
                          "Help: help_guide contact_support - about check_updates"));
}

// One row per id: its label and key as shown, and what choosing it does.
TEST_F(Desktop, EveryMenuIdHasItsLabelKeyAndAction) {
  // Keyed by id, so two menu items sharing an id collapse into one entry. The size check then
  // fails, because the table still expects both of them.
  std::map<std::string, MenuEntry> items;
  for (const Submenu& sub : menu::app_menu()) {
    for (const MenuEntry& e : sub.entries) {
      if (e.kind == MenuEntry::Kind::Item) items[e.id] = e;
    }
  }
  // Equal sizes, together with the lookup of each row below, show that menu and table hold the
  // same ids. It is an ASSERT because the per-row checks mean little once the two have drifted
  // apart.
  ASSERT_EQ(items.size(), menu_rows().size()) << "an id of the menu has no row here, or the reverse";
  for (const MenuRow& row : menu_rows()) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(items.count(row.id));
    const MenuEntry& e = items[row.id];
    EXPECT_EQ(e.label, row.label);
    EXPECT_EQ(e.accelerator ? describe(*e.accelerator) : "", row.accelerator);
    EXPECT_EQ(e.key_reaches_page, row.key_reaches_page);

    // A new fake for each row keeps one row's recordings out of the next. The window starts
    // minimised, the state in which bringing it forward has to restore it first.
    FakeApp fake;
    fake.minimized = true;
    menu::handle_menu_event(fake, row.id);
    EXPECT_EQ(fake.events, row.events);
    EXPECT_EQ(fake.calls, row.calls);
    EXPECT_EQ(fake.opened_urls, row.urls);
    // Holds for file_quit as well: choosing Quit only emits an event, and the process ends later,
    // through confirm_quit.
    EXPECT_EQ(fake.exit_requests, 0);

    // Without a main window the events still go out and nothing touches a window.
    FakeApp windowless;
    windowless.has_window = false;
    menu::handle_menu_event(windowless, row.id);
    EXPECT_EQ(windowless.events, row.events);
    EXPECT_THAT(windowless.calls, IsEmpty());
    // Opening a link does not depend on the window either, so the support item still works when
    // there is none.
    EXPECT_EQ(windowless.opened_urls, row.urls);
  }
}

// Ids are matched exactly: a different case, a trailing space or a trailing newline makes an id
// unknown. Tray ids belong to the tray's own handler and must do nothing here, or one choice could
// be acted on in two places.
TEST_F(Desktop, MenuIgnoresTrayAndUnknownIds) {
  for (const char* id : {"tray_show", "tray_hide", "tray_quit", "", "Save_note", "save_note ", "about\n"}) {
    menu::handle_menu_event(app, id);
  }
  EXPECT_THAT(app.events, IsEmpty());
  EXPECT_THAT(app.calls, IsEmpty());
  EXPECT_THAT(app.opened_urls, IsEmpty());
}

TEST_F(Desktop, EmitToFrontendDropsInvalidNamesButStillFocuses) {
  menu::emit_to_frontend(app, "menu-save");
  menu::emit_to_frontend(app, "bad name");
  menu::emit_to_frontend(app, "");
  EXPECT_THAT(app.events, ElementsAre("menu-save"));
  // All three calls bring the window forward, giving 3 x 3 = 9 window calls, although only the
  // first name was valid and produced an event.
  EXPECT_EQ(app.calls.size(), 3 * kBringForward.size());
}

TEST_F(Desktop, InstallAppMenuSetsTheTreeOrReturnsTheError) {
  ASSERT_TRUE(menu::install_app_menu(app));
  ASSERT_TRUE(app.menu.has_value());
  // One entry for each top-level submenu: File, Edit, View, Window and Help.
  EXPECT_EQ(app.menu->size(), 5u);

  FakeApp failing;
  failing.menu_error = "no menu bar";
  // The desktop's error text must come back unchanged, because the setup step puts it into its
  // warning.
  Status s = menu::install_app_menu(failing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no menu bar");
}

// ---- quit flow

TEST_F(Desktop, QuitRequestsBecomeEventsUntilAQuitIsConfirmed) {
  // Returning false refuses the exit, and the same call emits app-quit-requested so that the page
  // can decide. With the two menu choices that follow, this makes three events; repeated requests
  // are not merged.
  EXPECT_FALSE(on_exit_requested(app));
  menu::handle_menu_event(app, "file_quit");
  menu::handle_menu_event(app, "file_quit");
  EXPECT_THAT(app.events, ElementsAre("app-quit-requested", "app-quit-requested", "app-quit-requested"));

  AppState state = make_app_state();
  // The fake throws ProcessEnded where the real process would end, which lets the test go on and
  // look at the state afterwards. The quit flag stays set after the throw.
  EXPECT_THROW(confirm_quit(app, state), ProcessEnded);
  app.events.clear();
  // The exit is still refused while a quit is in progress, but no event goes out. The menu and
  // tray routes to quitting fall silent in the same way.
  EXPECT_FALSE(on_exit_requested(app));
  menu::handle_menu_event(app, "file_quit");
  linux_tray::handle_tray_menu_event(app, "tray_quit");
  EXPECT_THAT(app.events, IsEmpty());
}

TEST_F(Desktop, ConfirmQuitLocksTheVaultLogsAndExitsZeroOnce) {
  AppState state = make_app_state();
  // Puts a default-built value into the session, which is what counts as an unlocked vault here.
  // The result of lock() is a temporary that is gone at the end of the statement, so it is not
  // held while confirm_quit runs.
  state.vault_session->lock()->emplace();
  LogCapture log({"app"});
  try {
    confirm_quit(app, state);
    // Without this line a confirm_quit that simply returned would skip the catch block, and the
    // exit code would go unchecked.
    FAIL() << "the process did not end";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_TRUE(QUIT_IN_PROGRESS.load());
  EXPECT_FALSE(state.vault_session->lock()->has_value()) << "the vault is still unlocked at exit";
  EXPECT_EQ(app.exit_requests, 1);
  // Depends on the order inside confirm_quit: the quit flag has to be set before the exit is
  // requested, otherwise that request would be turned into one more app-quit-requested event.
  EXPECT_THAT(app.events, IsEmpty()) << "the exit request raised by the quit itself must not reach the page";

  // A later confirmation does nothing but say so.
  state.vault_session->lock()->emplace();
  // The vault was filled again just before, and it must stay that way: a repeated confirmation
  // returns before it reaches the locking step, and it requests no second exit.
  EXPECT_NO_THROW(confirm_quit(app, state));
  EXPECT_TRUE(state.vault_session->lock()->has_value());
  EXPECT_EQ(app.exit_requests, 1);
  EXPECT_THAT(log.lines(), ElementsAre("info app: application exit confirmed",
                                       "debug app: confirm_quit ignored \u2014 already quitting"));
}

// ---- tray

TEST_F(Desktop, TrayItemsActOnlyOnTheirOwnIds) {
  struct Row {
    std::string id;
    Calls calls;
    std::vector<std::string> events;
  };
  // The last three rows are the counterpart of the application menu's test: ids of that menu and a
  // differently cased tray id do nothing here. Quitting from the tray emits the event without
  // bringing the window forward.
  const Row rows[] = {
      {"tray_show", kBringForward, {}},
      {"tray_hide", {"hide"}, {}},
      {"tray_quit", {}, {"app-quit-requested"}},
      {"file_quit", {}, {}},
      {"window_show", {}, {}},
      {"Tray_show", {}, {}},
  };
  for (const Row& row : rows) {
    FakeApp fake;
    linux_tray::handle_tray_menu_event(fake, row.id);
    EXPECT_EQ(fake.calls, row.calls) << row.id;
    EXPECT_EQ(fake.events, row.events) << row.id;
  }
}

TEST_F(Desktop, OnlyALeftButtonReleaseOnTheIconShowsTheWindow) {
  using E = TrayIconEvent;
  // Counts the combinations that reacted. The checks inside the loop run only when something was
  // called, so a handler that ignored everything would pass them; the count of exactly one rules
  // that out.
  int shown = 0;
  // Tries 5 kinds x 3 buttons x 2 states = 30 combinations. A double click must not react either,
  // and neither must the press half of a click, or one click would act twice.
  for (auto kind : {E::Kind::Click, E::Kind::DoubleClick, E::Kind::Enter, E::Kind::Move, E::Kind::Leave}) {
    for (auto button : {E::Button::Left, E::Button::Middle, E::Button::Right}) {
      for (auto state : {E::ButtonState::Up, E::ButtonState::Down}) {
        FakeApp fake;
        linux_tray::handle_icon_event(fake, E{kind, button, state});
        if (!fake.calls.empty()) {
          ++shown;
          EXPECT_EQ(fake.calls, kBringForward);
          EXPECT_TRUE(kind == E::Kind::Click && button == E::Button::Left && state == E::ButtonState::Up);
        }
      }
    }
  }
  EXPECT_EQ(shown, 1);
}

TEST_F(Desktop, InstallTrayRegistersIdTooltipImageAndHandlers) {
  ASSERT_TRUE(linux_tray::install_tray(app));
  ASSERT_TRUE(app.tray.has_value());
  const TraySpec& tray = *app.tray;
  EXPECT_EQ(tray.id, "tovrin-quobe-tray");
  EXPECT_EQ(tray.tooltip, "Tovrin Quobe");
  EXPECT_EQ(tray.icon.width, 2u);
  // The tray has no picture of its own: it reuses the pixels of the app's window icon.
  EXPECT_EQ(tray.icon.rgba, app.window_icon->rgba);
  std::vector<std::string> items;
  for (const MenuEntry& e : tray.menu) {
    EXPECT_EQ(e.kind, MenuEntry::Kind::Item);
    // The tray items carry no key combinations, not even Hide Window, whose counterpart in the
    // application menu shows one.
    EXPECT_FALSE(e.accelerator.has_value());
    items.push_back(e.id + "=" + e.label);
  }
  EXPECT_THAT(items, ElementsAre("tray_show=Show Tovrin Quobe", "tray_hide=Hide Window", "tray_quit=Quit"));

  // Calls the handlers through the registered spec, which proves that they are wired to this app
  // and not merely present.
  tray.on_menu_event("tray_hide");
  // A default-built event is a left-button click release, the one combination that shows the
  // window, so the three bring-forward calls follow the hide.
  tray.on_icon_event(TrayIconEvent{});
  EXPECT_EQ(app.calls, (Calls{"hide", "unminimize", "show", "focus"}));
}

TEST_F(Desktop, NoWindowIconMeansNoTrayAndOneWarning) {
  app.window_icon.reset();
  LogCapture log({"linux_tray", "app"});
  // A missing icon counts as success: there is no tray, but the caller gets no error and so adds
  // no second warning of its own.
  EXPECT_TRUE(linux_tray::install_tray(app));
  EXPECT_FALSE(app.tray.has_value());
  EXPECT_THAT(log.lines(), ElementsAre("warning linux_tray: no window icon available for system tray"));
}

// ---- setup step

TEST_F(Desktop, SetupInstallsMenuThenShortcutThenTray) {
  LogCapture log({"app", "linux_tray"});
  setup_step(app);
  EXPECT_TRUE(app.menu.has_value());
  EXPECT_TRUE(app.hotkey.has_value());
  EXPECT_TRUE(app.tray.has_value());
  // Only the shortcut reports success. Menu and tray install silently, so this one line is the
  // whole log of a start without failures.
  EXPECT_THAT(log.lines(), ElementsAre("info app: registered global shortcut Super+Shift+Space"));
}

// Each installation fails once alone and then all three fail together, which shows that no failure
// returns early from the setup step. The expected lines are built in the order menu, shortcut,
// tray, so the comparison also checks the order in which the steps report.
TEST_F(Desktop, EverySetupFailureIsOneWarningAndTheRestStillInstalls) {
  struct Case {
    bool menu, hotkey, tray;
  };
  for (Case c :
       {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}, Case{true, true, true}}) {
    FakeApp fake;
    if (c.menu) fake.menu_error = "menu service down";
    if (c.hotkey) fake.hotkey_error = "the key combination is already taken";
    if (c.tray) fake.tray_error = "cannot load the application indicator library";
    LogCapture log({"app", "linux_tray"});
    setup_step(fake);
    std::vector<std::string> expected;
    if (c.menu) expected.push_back("warning app: failed to install app menu: menu service down");
    if (c.hotkey) {
      expected.push_back("warning app: failed to register global shortcut: the key combination is already taken");
    } else {
      // The shortcut leaves a line either way. With only the menu failing, the log is therefore
      // the menu warning followed by this line.
      expected.push_back("info app: registered global shortcut Super+Shift+Space");
    }
    if (c.tray)
      expected.push_back("warning app: failed to install system tray: cannot load the application indicator library");
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(fake.menu.has_value(), !c.menu);
    EXPECT_EQ(fake.hotkey.has_value(), !c.hotkey);
    EXPECT_EQ(fake.tray.has_value(), !c.tray);
  }
}

// ---- summon shortcut

TEST(Shortcut, ParsesModifiersAndKeysAndRejectsMalformedTexts) {
  struct Case {
    const char* text;
    const char* parsed;  // describe() of the result, or the error text
  };
  // The last part is the key and everything before it must be a modifier, which is why
  // "Shift+Space+Super" complains about "Space" as a modifier. Case does not matter, and results
  // are normalised: "V" becomes "v" and "f12" becomes "F12". An empty last part means "no key",
  // while an empty part before it is an "empty part". F0 and F25 lie outside the function keys
  // accepted. Errors quote the text as it was typed.
  const Case cases[] = {
      {"Super+Shift+Space", "SW-space"},
      {"Ctrl+Shift+V", "CS-v"},
      {"control+alt+Delete", "invalid shortcut \"control+alt+Delete\": unknown key \"Delete\""},
      {"F1", "-F1"},
      {"Alt+f12", "A-F12"},
      {"Ctrl+7", "C-7"},
      {"", "invalid shortcut \"\": no key"},
      {"Ctrl+", "invalid shortcut \"Ctrl+\": no key"},
      {"+N", "invalid shortcut \"+N\": empty part"},
      {"Ctrl+Ctrl+N", "invalid shortcut \"Ctrl+Ctrl+N\": modifier \"Ctrl\" given twice"},
      {"Hyper+N", "invalid shortcut \"Hyper+N\": unknown modifier \"Hyper\""},
      {"Ctrl+F0", "invalid shortcut \"Ctrl+F0\": unknown key \"F0\""},
      {"Ctrl+F25", "invalid shortcut \"Ctrl+F25\": unknown key \"F25\""},
      {"Shift+Space+Super", "invalid shortcut \"Shift+Space+Super\": unknown modifier \"Space\""},
  };
  for (const Case& c : cases) {
    Result<KeyCombo> r = parse_shortcut(c.text);
    // Success and failure are folded into one string, so a wrongly accepted text shows up as a
    // mismatch just like a wrong error message.
    EXPECT_EQ(r ? describe(*r) : r.error(), c.parsed) << c.text;
  }
}

// The time is a 32-bit count of milliseconds that wraps around, so the filter has to work with
// differences between times.
HotkeyEvent press(std::uint32_t t) {
  return {HotkeyEvent::State::Pressed, t};
}
HotkeyEvent release(std::uint32_t t) {
  return {HotkeyEvent::State::Released, t};
}

TEST(Shortcut, OnlyTheFirstPressOfAHoldCounts) {
  struct Case {
    const char* name;
    std::vector<HotkeyEvent> events;
    int accepted;
  };
  // A press counts unless it continues a hold. A release and a press with the same time, such as
  // 760 and 760, are auto-repeat, while 150 then 250 is a second tap. Without a release, a press
  // still counts once kHoldGapMs has passed since the last one. In the wrapping case, 0x20 minus
  // 0xFFFFFFF0 is 0x30 in unsigned arithmetic, so the second press comes 48 ms after the first and
  // is a repeat.
  const Case cases[] = {
      {"press and release", {press(100), release(180)}, 1},
      {"held: repeats arrive as presses", {press(100), press(760), press(800), press(840), release(900)}, 1},
      {"held without detectable auto-repeat: release and press share a time",
       {press(100), release(760), press(760), release(800), press(800), release(850)},
       1},
      {"two quick taps", {press(100), release(150), press(250), release(300)}, 2},
      {"a lost release does not block later presses", {press(100), press(100 + KeyRepeatFilter::kHoldGapMs)}, 2},
      {"the server clock wraps", {press(0xFFFFFFF0u), press(0x20), release(0x30), press(0x400)}, 2},
  };
  for (const Case& c : cases) {
    // The filter carries state from event to event, so each case needs its own.
    KeyRepeatFilter filter;
    int accepted = 0;
    // Releases are passed in as well: they are not counted, but the filter needs them to tell a
    // new tap from a hold.
    for (const HotkeyEvent& e : c.events) accepted += filter.accept(e) ? 1 : 0;
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

TEST_F(Desktop, SummonKeyTogglesOncePerPhysicalPress) {
  ASSERT_TRUE(register_global_shortcut(app));
  ASSERT_TRUE(app.hotkey.has_value());
  EXPECT_EQ(describe(*app.hotkey), "SW-space");
  // Refers to the handler the registration stored in the fake; calling it plays the part of the
  // desktop delivering key events.
  auto& key = app.hotkey_handler;

  key(press(1000));  // visible: hide
  key(press(1700));  // auto-repeat while held
  key(press(1740));
  key(release(1800));
  EXPECT_EQ(app.calls, (Calls{"hide"}));
  key(press(3000));  // hidden: bring it back
  key(release(3050));
  EXPECT_EQ(app.calls, (Calls{"hide", "unminimize", "show", "focus"}));

  app.calls.clear();
  app.minimized = true;
  // Hiding is chosen only for a window known to be visible. Both a false and an unknown visibility
  // lead to bringing it forward.
  app.visible = false;  // a minimised window does not count as visible
  key(press(4000));
  key(release(4050));
  app.visible.reset();  // visibility unknown: show
  key(press(5000));
  key(release(5050));
  EXPECT_EQ(app.calls, (Calls{"unminimize", "show", "focus", "unminimize", "show", "focus"}));

  app.calls.clear();
  app.has_window = false;
  // Without a main window the press is accepted and simply has no effect.
  key(press(6000));
  EXPECT_THAT(app.calls, IsEmpty());
}

TEST_F(Desktop, ShortcutLabelStaysWhenTheGrabFails) {
  app.hotkey_error = "taken";
  LogCapture log({"app"});
  // The error is returned and not logged here, because the setup step writes the warning; logging
  // in both places would report one failure twice.
  Status s = register_global_shortcut(app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "taken");
  EXPECT_THAT(log.lines(), IsEmpty()) << "the success line is only for a real registration";
  // The harness has an app of its own, so the label it answers with does not come from the app
  // whose grab failed.
  test::Harness h;
  auto r = h.call("get_summon_shortcut_label");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, "\"Super+Shift+Space\"");
}

// Where the summon key comes from in each kind of session, what the page is told, and what
// is remembered for the next start.
TEST_F(Desktop, SummonKeyThroughTheDesktopServiceOrTheGrabWithOneNotice) {
  using Kind = DesktopShortcutOutcome::Kind;
  // The first four values describe the situation and the last three what must follow. On Wayland,
  // falling back to the grab brings a notice even when the grab succeeds; under X11 only a taken
  // key does. If the service refuses now but an earlier start was bound, there is neither grab nor
  // notice, and the remembered trigger supplies the label.
  struct Case {
    const char* name;
    bool wayland;
    Kind outcome;
    bool remembered_bound;  // an earlier start's binding
    bool grab_taken;
    bool grabbed, notice;
    const char* label;
  } cases[] = {
      {"X11 session: the grab", false, Kind::Unavailable, false, false, true, false, "Super+Shift+Space"},
      {"X11 session, key taken", false, Kind::Unavailable, false, true, false, true, "Super+Shift+Space"},
      {"Wayland with the service", true, Kind::Bound, false, false, false, false, "Meta+Space"},
      {"Wayland without it: grab and notice", true, Kind::Unavailable, false, false, true, true, "Super+Shift+Space"},
      {"Wayland, refused now, bound before", true, Kind::Refused, true, false, false, false, "Logo+Space (earlier)"},
      {"Wayland, refused, never bound", true, Kind::Refused, false, false, true, true, "Super+Shift+Space"},
  };
  for (const Case& c : cases) {
    // Takes the place of the fixture's data home for this case, so that nothing remembered in one
    // case reaches the next.
    test::TempDataHome fresh;
    (void)take_summon_notice();
    if (c.remembered_bound) {
      ASSERT_TRUE(write_summon_memory(summon_memory_file(), {true, "Logo+Space (earlier)", false}));
    }
    FakeApp a;
    a.wayland = c.wayland;
    // A trigger text is given only for a bound outcome. It differs from the preferred combination
    // on purpose: the label must show what the desktop chose, not what was asked for.
    a.desktop_outcome = {c.outcome, c.outcome == Kind::Bound ? "Meta+Space" : "", "why"};
    if (c.grab_taken) a.hotkey_error = "taken";
    (void)register_global_shortcut(a);
    EXPECT_EQ(a.hotkey.has_value(), c.grabbed) << c.name;
    // Taking the notice also removes it, so the check for the next start below begins with nothing
    // pending.
    EXPECT_EQ(take_summon_notice().has_value(), c.notice) << c.name;
    EXPECT_EQ(summon_shortcut_label(), c.label) << c.name;
    if (c.wayland) {
      ASSERT_TRUE(a.desktop_shortcut) << c.name;
      EXPECT_EQ(a.desktop_shortcut->id, "summon");
      // The default Super+Shift+Space in the spelling the desktop service expects. It is a
      // preference only; the bound case ends up with another trigger.
      EXPECT_EQ(a.desktop_shortcut->preferred_trigger, "LOGO+SHIFT+space");
    } else {
      EXPECT_FALSE(a.desktop_shortcut) << c.name << ": no service asked in an X11 session";
    }
    const SummonMemory m = read_summon_memory(summon_memory_file());
    // That the notice was given is written to disk, which is what keeps the next start quiet.
    EXPECT_EQ(m.notice_shown, c.notice) << c.name;
    if (c.outcome == Kind::Bound) {
      EXPECT_TRUE(m.bound && m.trigger == "Meta+Space") << c.name;
    }

    // The next start: the notice is not given twice; a binding is asked for again.
    FakeApp again;
    again.wayland = c.wayland;
    again.desktop_outcome = a.desktop_outcome;
    if (c.grab_taken) again.hotkey_error = "taken";
    (void)register_global_shortcut(again);
    EXPECT_FALSE(take_summon_notice().has_value()) << c.name;
    EXPECT_EQ(again.desktop_shortcut.has_value(), c.wayland) << c.name;
  }
}

TEST_F(Desktop, DesktopActivationsToggleOncePerPress) {
  app.wayland = true;
  // Bound, but with no trigger text, so the label has to fall back to the default.
  app.desktop_outcome = {DesktopShortcutOutcome::Kind::Bound, "", ""};
  ASSERT_TRUE(register_global_shortcut(app));
  ASSERT_TRUE(app.desktop_handler);
  EXPECT_FALSE(app.hotkey) << "no X11 grab beside the desktop's binding";
  app.desktop_handler(press(100));
  app.desktop_handler(press(150));  // a repeat before the release
  app.desktop_handler(release(200));
  // Only 100 ms after the release, yet it counts as a new press because the release was seen. The
  // window hidden by the first press comes back.
  app.desktop_handler(press(300));
  EXPECT_EQ(app.calls, (Calls{"hide", "unminimize", "show", "focus"}));
  EXPECT_EQ(summon_shortcut_label(), "Super+Shift+Space") << "the default when the desktop names no trigger";
}

TEST_F(Desktop, SummonMemoryReadsDamagedFilesAsNothing) {
  const auto file = summon_memory_file();
  // Covers an empty file, text that is not JSON, JSON of the wrong top-level type, and the right
  // keys with values of the wrong type. Each must read as the default memory, without an
  // exception, so a damaged file cannot stop the app from starting.
  for (const char* text : {"", "not json", "[]", "{\"bound\": \"yes\", \"trigger\": 3}"}) {
    // Nothing has been saved in this data home yet, so the directory may not exist, and opening
    // the file would then fail without a message.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // it is read back. Opening it also truncates what the previous round wrote.
    std::ofstream(file) << text;
    const SummonMemory m = read_summon_memory(file);
    EXPECT_FALSE(m.bound || m.notice_shown || !m.trigger.empty()) << text;
  }
}

}  // namespace
}  // namespace quobe
