#pragma once
// Keeps the vault's secrets short-lived: a secret copied to the clipboard is taken off it
// again after a delay, and the vault locks itself when the screen locks, before the system
// sleeps and after a spell without input. Every lock, the "Lock Vault" button's included,
// goes through lock_vault(), so each one also clears a copied secret and tells the page.
//
// The copied secret is remembered by its SHA-256 only; at the end of the delay the shell
// empties the clipboard when it still holds our copy of that text, and leaves alone
// whatever another application put there meanwhile.
//
// All of it runs on the event loop, except vault_opened(), which hands itself to it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/app_handle.hpp"

namespace quobe {

struct AppState;

struct SecuritySettings {
  std::uint32_t clipboard_clear_seconds = 30;  // 0: never by time
  bool lock_on_screen_lock = true;             // screen lock and sleep
  std::uint32_t lock_minutes = 10;             // idle; 0: never
  bool operator==(const SecuritySettings&) const = default;
};

inline constexpr std::uint32_t kMaxClipboardClearSeconds = 3600;
inline constexpr std::uint32_t kMaxLockMinutes = 1440;

struct VaultGuard {
  SecuritySettings settings;
  // Test builds may set the idle delay in milliseconds; it stands for any lock_minutes but 0.
  std::optional<std::uint64_t> idle_limit_override_ms;
  // SHA-256 of the secret we last put on the clipboard, until it is cleared or replaced.
  std::optional<std::array<std::uint8_t, 32>> copied;
  std::uint64_t copy_generation = 0;  // a newer copy makes an older clearing moot
  std::uint64_t idle_generation = 0;  // the same for idle checks
  bool watching = false;              // watch_session() was called
};

// The idle delay in force, in milliseconds; 0 means no idle lock.
std::uint64_t idle_limit_ms(const VaultGuard& guard);

// Locks the vault as the "Lock Vault" button does: ends the session, clears a copied secret
// still on the clipboard, lets the system sleep and tells the page ("vault-locked"), unless
// the process is ending anyway.
enum class TellPage { Yes, No };
void lock_vault(AppHandle& app, AppState& state, std::string_view why, TellPage tell = TellPage::Yes);

// Call after a secret was put on the clipboard: clears it after the configured delay.
void secret_copied(AppHandle& app, AppState& state, std::string_view value);

// Call when a session was opened (unlock, set-up), from any thread: holds the sleep delay
// and starts the idle check while the vault stays unlocked.
void vault_opened(AppHandle& app, AppState& state);

// New settings from the page; they apply at once to the sleep delay and the idle check.
void apply_security_settings(AppHandle& app, AppState& state, const SecuritySettings& settings);

// Starts listening to the desktop; once, from the set-up step.
void start_auto_lock(AppHandle& app, AppState& state);

}  // namespace quobe
