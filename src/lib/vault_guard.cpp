/*
 * Locks the vault when the user is idle, the screen locks or the system goes to sleep, and clears
 * a copied secret from the clipboard. Settings, the copied hash and two generation counters sit in
 * the shared VaultGuard behind its lock. Timers are not cancelled: each carries the generation it
 * was started with and does nothing if the counter has moved on. vault_opened and
 * apply_security_settings start the idle checks, and lock_vault ends them.
 */
#include "lib/vault_guard.hpp"

#include <algorithm>
#include <span>

#include "crypto/crypto.hpp"
#include "lib/app_state.hpp"
#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {
namespace {

using std::chrono::milliseconds;

// An idle check never comes sooner than this after the last one.
constexpr std::uint64_t kMinIdleCheckMs = 250;

spdlog::logger& guard_log() {
  return logging::get("vault_guard");
}

void clear_copied_secret(AppHandle& app, AppState& state) {
  std::optional<std::array<std::uint8_t, 32>> copied;
  {
    auto guard = state.vault_guard->lock();
    copied = guard->copied;
    guard->copied.reset();
    // Voids the pending clear timer; the hash is taken out in the same locked step, so it is
    // handled once.
    ++guard->copy_generation;
  }
  if (!copied) return;
  if (app.clear_clipboard_if_holds(*copied)) {
    guard_log().info("the copied secret was cleared from the clipboard");
  } else {
    guard_log().debug("the clipboard holds something else now; left as it is");
  }
}

bool sleep_delay_wanted(AppState& state) {
  // The guard's lock lasts to the end of the whole expression, so is_unlocked runs under it and
  // must not take it again.
  return state.vault_guard->lock()->settings.lock_on_screen_lock && is_unlocked(*state.vault_session);
}

// Checks the desktop's idle time and locks, or comes back when the delay could be over.
void check_idle(AppHandle& app, AppState& state) {
  std::uint64_t limit = 0;
  std::uint64_t generation = 0;
  {
    auto guard = state.vault_guard->lock();
    limit = idle_limit_ms(*guard);
    // Raised even when no idle lock is wanted, so a timer from earlier settings dies and at most
    // one chain of checks goes on.
    generation = ++guard->idle_generation;
  }
  if (limit == 0 || !is_unlocked(*state.vault_session)) return;
  const std::optional<std::uint64_t> idle = app.idle_ms();
  if (!idle) {
    guard_log().debug("the desktop does not report its idle time; no idle lock");
    return;
  }
  if (*idle >= limit) {
    lock_vault(app, state, "no input for the idle delay");
    return;
  }
  // With a limit of 300000 ms and 120000 ms idle, the next check comes in 180000 ms; with 10 ms
  // left it comes in 250. The return above keeps the subtraction from wrapping.
  const std::uint64_t wait = std::max(limit - *idle, kMinIdleCheckMs);
  app.run_later(milliseconds(wait), [&app, state, generation]() mutable {
    // The condition's lock is released before check_idle runs, which takes it again.
    if (state.vault_guard->lock()->idle_generation == generation) check_idle(app, state);
  });
}

void on_screen_locked(AppHandle& app, AppState& state, std::string_view source) {
  if (!state.vault_guard->lock()->settings.lock_on_screen_lock) {
    guard_log().debug("screen locked ({}); locking the vault with it is off", source);
    return;
  }
  if (!is_unlocked(*state.vault_session)) return;
  lock_vault(app, state, std::string("screen locked (") + std::string(source) + ")");
}

}  // namespace

std::uint64_t idle_limit_ms(const VaultGuard& guard) {
  // Zero minutes turns the idle lock off, even when an override is set.
  if (guard.settings.lock_minutes == 0) return 0;
  if (guard.idle_limit_override_ms) return *guard.idle_limit_override_ms;
  return std::uint64_t{guard.settings.lock_minutes} * 60'000;
}

// Safe to call on a locked vault: the copied secret is still cleared and the page told, but
// nothing is logged as locked.
void lock_vault(AppHandle& app, AppState& state, std::string_view why, TellPage tell) {
  const bool was_unlocked = is_unlocked(*state.vault_session);
  end_vault_session(state);
  ++state.vault_guard->lock()->idle_generation;
  clear_copied_secret(app, state);
  // Released only after the session has ended, so sleep is held off until the vault is locked.
  app.delay_sleep(false);
  if (was_unlocked) guard_log().info("vault locked: {}", why);
  if (tell == TellPage::Yes) app.emit("vault-locked", "null");
}

// Keeps a hash, not the secret. Example with a 30 s delay: A is copied at 0 s, B at 10 s. The
// timer at 30 s finds a newer generation and does nothing; the one at 40 s clears B.
void secret_copied(AppHandle& app, AppState& state, std::string_view value) {
  const auto hash = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  std::uint64_t generation = 0;
  std::uint32_t seconds = 0;
  {
    auto guard = state.vault_guard->lock();
    guard->copied = hash;
    generation = ++guard->copy_generation;
    seconds = guard->settings.clipboard_clear_seconds;
  }
  if (seconds == 0) return;  // until the vault locks
  app.run_later(std::chrono::seconds(seconds), [&app, state, generation]() mutable {
    if (state.vault_guard->lock()->copy_generation == generation) clear_copied_secret(app, state);
  });
}

void vault_opened(AppHandle& app, AppState& state) {
  // Unlocks finish on the vault worker; what follows belongs on the event loop, where a
  // lock that came meanwhile has already happened (and is seen here).
  app.run_later(milliseconds(0), [&app, state]() mutable {
    if (!is_unlocked(*state.vault_session)) return;
    app.delay_sleep(sleep_delay_wanted(state));
    check_idle(app, state);
  });
}

void apply_security_settings(AppHandle& app, AppState& state, const SecuritySettings& settings) {
  state.vault_guard->lock()->settings = settings;
  app.delay_sleep(sleep_delay_wanted(state));
  // Applies the new delay at once: if the user has already been idle that long, the vault locks
  // here.
  check_idle(app, state);
}

void start_auto_lock(AppHandle& app, AppState& state) {
  {
    auto guard = state.vault_guard->lock();
    // Tested and set under one lock, so repeated calls register a single session watch.
    if (guard->watching) return;
    guard->watching = true;
  }
  SessionWatch watch;
  watch.screen_locked = [&app, state](std::string_view source) mutable { on_screen_locked(app, state, source); };
  // Goes through the same check as a screen lock, so lock_on_screen_lock governs sleep as well.
  watch.preparing_for_sleep = [&app, state]() mutable { on_screen_locked(app, state, "system going to sleep"); };
  app.watch_session(std::move(watch));
}

}  // namespace quobe
