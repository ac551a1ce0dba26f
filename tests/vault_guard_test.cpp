// The copied secret's clearing and the vault's automatic lock, through the dispatcher with
// a recording desktop: its timers run when a test says the delay is over, its clipboard
// says whether our last write is still there, and the session's signals are called by hand.
#include "lib/vault_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_app.hpp"
#include "lib/app.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fixture. `home` is declared before `h`, so XDG_DATA_HOME already points
// at the temporary directory when the harness is built, and is put back only after the harness is
// destroyed.
class VaultGuardTest : public ::testing::Test {
 protected:
  test::TempDataHome home;
  test::Harness h;

  // Folds a dispatcher reply into one string to compare: the body on success, "ERR:" plus the body
  // on failure, "UNKNOWN" when the dispatcher returns no reply. A command without a result reads
  // as "null".
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto r = h.call(name, args);
    if (!r) return "UNKNOWN";
    return r->ok ? r->body : "ERR:" + r->body;
  }
  // A vault with two secrets, unlocked; the timers of the unlock have run.
  void open_vault() {
    ASSERT_EQ(call("initialize_vault", R"({"password":"correct horse"})"), "null");
    ASSERT_EQ(call("add_secret", R"({"name":"A","path":"","value":"alpha-secret"})"), "null");
    ASSERT_EQ(call("add_secret", R"({"name":"B","path":"","value":"beta-secret"})"), "null");
    // Timers queued by the unlock would otherwise count in the queue sizes the tests check next.
    h.app.run_timers();
  }
  // Takes well-typed values only; the mistyped cases below write their JSON by hand.
  std::string settings(int seconds, bool on_screen_lock, int minutes) {
    return call("set_security_settings", "{\"clipboardClearSeconds\":" + std::to_string(seconds) +
                                             ",\"lockOnScreenLock\":" + (on_screen_lock ? "true" : "false") +
                                             ",\"lockMinutes\":" + std::to_string(minutes) + "}");
  }
  bool unlocked() { return call("is_vault_unlocked") == "true"; }
  // Counts since the fixture was built, so a second lock in the same test would make it 2.
  long locked_events() { return std::count(h.app.events.begin(), h.app.events.end(), "vault-locked"); }
};

// The idle limit is set to 0 here, which leaves the clearing timer alone in the queue: 5 seconds
// in the settings must show up as one timer of 5000 ms.
TEST_F(VaultGuardTest, CopiedSecretIsClearedAfterTheDelayOnlyWhileStillOurs) {
  open_vault();
  ASSERT_EQ(settings(5, true, 0), "null");
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":0})"), "null");
  EXPECT_TRUE(h.app.last_write_secret);
  ASSERT_EQ(h.app.timers.size(), 1u);
  EXPECT_EQ(h.app.timers[0].delay, 5000ms);
  h.app.run_timers();
  EXPECT_EQ(h.app.clipboard_clears, 1);

  // Another program took the clipboard meanwhile: nothing is cleared.
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":1})"), "null");
  // The timer still runs, but the desktop now reports that our write is gone, so the count stays
  // at the 1 from the first copy.
  h.app.clipboard_still_ours = false;
  h.app.run_timers();
  EXPECT_EQ(h.app.clipboard_clears, 1);

  // We copied an ordinary text over it ourselves: that is not the secret either.
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":1})"), "null");
  ASSERT_EQ(call("copy_text_to_clipboard", R"({"text":"<p>note</p>"})"), "null");
  h.app.run_timers();
  EXPECT_EQ(h.app.clipboard_clears, 1);
  EXPECT_TRUE(unlocked()) << "clearing never locks";
}

TEST_F(VaultGuardTest, ASecondCopyRestartsTheDelayAndIsClearedOnce) {
  open_vault();
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":0})"), "null");
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":1})"), "null");
  ASSERT_EQ(h.app.timers.size(), 2u);
  EXPECT_EQ(h.app.timers[1].delay, 30000ms) << "the default delay, counted from the second copy";
  // The callbacks are taken out to run one at a time. Running the queue as a whole would end in
  // one clear as well, without showing which of the two copies' timers did it.
  auto first = std::move(h.app.timers[0].fn);
  auto second = std::move(h.app.timers[1].fn);
  h.app.timers.clear();
  first();
  EXPECT_EQ(h.app.clipboard_clears, 0) << "the first copy's delay is moot";
  second();
  EXPECT_EQ(h.app.clipboard_clears, 1);
  EXPECT_EQ(h.app.clipboard_writes.back(), "beta-secret");
}

// With a delay of 0 no timer exists, so the clear counted after `lock_vault` can only come from
// the locking itself.
TEST_F(VaultGuardTest, LockingClearsTheCopyAtOnceAndTellsThePage) {
  open_vault();
  ASSERT_EQ(settings(0, true, 0), "null");
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":0})"), "null");
  EXPECT_TRUE(h.app.timers.empty()) << "0: never cleared by time";
  ASSERT_EQ(call("lock_vault"), "null");
  EXPECT_EQ(h.app.clipboard_clears, 1);
  EXPECT_EQ(locked_events(), 1);
  // Checked first because `back()` on an empty vector is undefined.
  EXPECT_FALSE(h.app.sleep_delays.empty());
  EXPECT_FALSE(h.app.sleep_delays.back()) << "the sleep delay is let go";

  // The quit path locks the same way.
  ASSERT_EQ(call("unlock_vault", R"({"password":"correct horse"})"), "null");
  h.app.run_timers();
  ASSERT_EQ(call("copy_secret_to_clipboard", R"({"index":1})"), "null");
  // The flag is global to the process: it is reset before the call so that the quit starts afresh,
  // and again afterwards so that later tests don't find a quit under way. The fake desktop throws
  // ProcessEnded where the real one would end the process.
  QUIT_IN_PROGRESS = false;
  EXPECT_THROW(confirm_quit(h.app, h.state), test::ProcessEnded);
  QUIT_IN_PROGRESS = false;
  EXPECT_EQ(h.app.clipboard_clears, 2);
  EXPECT_FALSE(unlocked());
}

TEST_F(VaultGuardTest, ScreenLockAndSleepLockTheVaultWhileTheSettingIsOn) {
  // Registers the handlers that the test later calls through `session_watch`; without this call
  // there would be nothing to invoke.
  start_auto_lock(h.app, h.state);
  ASSERT_TRUE(h.app.session_watch);
  open_vault();
  ASSERT_FALSE(h.app.sleep_delays.empty());
  EXPECT_TRUE(h.app.sleep_delays.back()) << "held while unlocked";

  h.app.session_watch->screen_locked("org.freedesktop.ScreenSaver");
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(locked_events(), 1);
  EXPECT_FALSE(h.app.sleep_delays.back());

  ASSERT_EQ(call("unlock_vault", R"({"password":"correct horse"})"), "null");
  h.app.run_timers();
  EXPECT_TRUE(h.app.sleep_delays.back()) << "taken again on unlock";
  h.app.session_watch->preparing_for_sleep();
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(h.app.sleep_delays.back()) << "released once locked, so the sleep goes on";

  ASSERT_EQ(call("unlock_vault", R"({"password":"correct horse"})"), "null");
  h.app.run_timers();
  // Switching the setting off must drop the delay at once, while the vault stays unlocked. Both
  // signals that locked it above are then repeated and must have no effect.
  ASSERT_EQ(settings(30, false, 0), "null");
  EXPECT_FALSE(h.app.sleep_delays.back()) << "no delay held while the setting is off";
  h.app.session_watch->screen_locked("login1");
  h.app.session_watch->preparing_for_sleep();
  EXPECT_TRUE(unlocked());
}

// A timer that fires reads the idle time again instead of locking blindly. With the default limit
// of 10 minutes, 9 minutes idle leaves 60,000 ms; after fresh input, 30 seconds idle leaves
// 600,000 - 30,000 = 570,000 ms.
TEST_F(VaultGuardTest, IdleLockComesDueAfterTheRemainingTimeOnly) {
  h.app.idle = 9 * 60'000;  // 9 minutes without input, 10 allowed
  open_vault();
  ASSERT_EQ(h.app.timers.size(), 1u);
  EXPECT_EQ(h.app.timers[0].delay, 60'000ms);
  h.app.idle = 30'000;  // the user came back meanwhile
  h.app.run_timers();
  EXPECT_TRUE(unlocked());
  ASSERT_EQ(h.app.timers.size(), 1u);
  EXPECT_EQ(h.app.timers[0].delay, 570'000ms);
  // Exactly the limit is enough to lock; it need not be exceeded.
  h.app.idle = 10 * 60'000;
  h.app.run_timers();
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(locked_events(), 1);
  EXPECT_TRUE(h.app.timers.empty()) << "no check while locked";

  // Idle lock off, or a desktop that does not tell its idle time: no timer at all.
  ASSERT_EQ(call("unlock_vault", R"({"password":"correct horse"})"), "null");
  // The idle time still reads 10 minutes, which would reach the old limit. With the limit now 0,
  // running what the unlock queued must neither lock the vault nor queue another check.
  ASSERT_EQ(settings(30, true, 0), "null");
  h.app.run_timers();
  EXPECT_TRUE(h.app.timers.empty());
  h.app.idle.reset();
  ASSERT_EQ(settings(30, true, 10), "null");
  EXPECT_TRUE(h.app.timers.empty());
  EXPECT_TRUE(unlocked());
}

// 3601 and 1441 lie one past the limits, while 3600 and 1440 are accepted at the end. Wrong types
// and negative numbers fail earlier, with an error that names the argument.
TEST_F(VaultGuardTest, SettingsOutOfRangeAreRefusedAndTheOldOnesStay) {
  EXPECT_EQ(settings(3601, true, 10), "ERR:Clipboard clear delay must be 0 to 3600 seconds");
  EXPECT_EQ(settings(30, true, 1441), "ERR:Idle lock delay must be 0 to 1440 minutes");
  EXPECT_EQ(call("set_security_settings", R"({"clipboardClearSeconds":-1,"lockOnScreenLock":true,"lockMinutes":1})"),
            "ERR:invalid args `clipboardClearSeconds` for command `set_security_settings`: expected a non-negative "
            "integer");
  EXPECT_EQ(call("set_security_settings", R"({"clipboardClearSeconds":5,"lockOnScreenLock":"no","lockMinutes":1})"),
            "ERR:invalid args `lockOnScreenLock` for command `set_security_settings`: expected a boolean");
  // Each refused call also carried valid values, such as the 10 minutes next to 3601 seconds.
  // Still equal to the defaults, the settings show that nothing was applied in part.
  EXPECT_EQ(h.state.vault_guard->lock()->settings, SecuritySettings{});
  ASSERT_EQ(settings(3600, false, 1440), "null");
  EXPECT_EQ(h.state.vault_guard->lock()->settings, (SecuritySettings{3600, false, 1440}));
}

}  // namespace
}  // namespace quobe
