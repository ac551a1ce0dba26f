// The vault commands. Unlocking checks the rate limiter, verifies the master password
// against vault_config.json, then decrypts vault.enc with a key derived once from the
// password (the same key the session keeps for re-encrypting), so an unlock costs two
// Argon2id computations. Every change re-encrypts the whole payload with the session key
// and replaces the file. The limiter lock and the session lock are never held together.
//
// Unlock and set-up derive keys for a second or more (longer still with the costs a stored
// hash may ask for), so they run as jobs of the vault worker (lib/vault_work.hpp) and
// answer when done; the other commands answer at once meanwhile.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "biometrics/biometrics.hpp"
#include "clipboard/clipboard.hpp"
#include "crypto/crypto.hpp"
#include "lib/dispatcher.hpp"
#include "lib/vault_guard.hpp"
#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {
namespace {

namespace fs = std::filesystem;
using crypto::SecureString;

constexpr std::string_view kLimiterPoisoned = "Rate limiter lock poisoned";

spdlog::logger& vault_log() {
  return logging::get("vault");
}

constexpr std::string_view kLockedMeanwhile = "Vault was locked before it could be opened";

Status persist_vault(AppState& state, const fs::path& dir) {
  auto packet = with_session(*state.vault_session, [](const VaultSession& s) { return s.encrypt_secrets(); });
  if (!packet) return make_error(packet.error());
  // A pending unlock's reading of the file is older than this.
  state.vault_work->generation.fetch_add(1);
  return crypto::write_vault_file(dir, *packet);
}

// A session opened by a job starts the automatic lock's watch once the job is done.
Done when_opened(Context& ctx, Done done) {
  return [app = &ctx.app, state = ctx.state, done = std::move(done)](Result<Json> result) mutable {
    if (result) vault_opened(*app, state);
    done(std::move(result));
  };
}

// Runs `work` as a job of the vault worker and answers with its result.
void run_vault_job(const AppState& state, std::function<Result<Json>()> work, Done done) {
  auto job = [work = std::move(work), done]() {
    Result<Json> result = make_error("Internal error");
    try {
      result = work();
    } catch (const std::exception& e) {
      vault_log().error("vault job failed unexpectedly: {}", e.what());
      result = make_error(std::string("Internal error: ") + e.what());
    } catch (...) {
      vault_log().error("vault job failed unexpectedly");
    }
    done(std::move(result));
  };
  if (Status s = post_vault_job(state.vault_work, std::move(job)); !s) done(make_error(s.error()));
}

void record_unlock_success(AppState& state) {
  auto limiter = state.unlock_limiter->lock();
  if (!limiter.poisoned()) limiter->record_success();
}

void record_unlock_failure(AppState& state) {
  auto limiter = state.unlock_limiter->lock();
  if (!limiter.poisoned()) limiter->record_failure();
}

// Setting up a vault must never destroy one: a non-empty vault.enc (still readable with
// its old password) is moved aside to vault.enc.<unix seconds>.bak first.
Status keep_existing_vault(const fs::path& dir) {
  const fs::path vault = dir / crypto::kVaultFileName;
  struct stat st {};
  if (::stat(vault.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  const std::uint64_t secs = base::unix_seconds();
  for (int n = 0; n < 1000; ++n) {
    std::string name(crypto::kVaultFileName);
    name.append(".").append(std::to_string(secs));
    if (n > 0) name.append(".").append(std::to_string(n));
    name.append(".bak");
    const int err = base::rename_no_replace(AT_FDCWD, vault.c_str(), AT_FDCWD, (dir / name).c_str());
    if (err == EEXIST) continue;
    if (err != 0) return make_error("Failed to keep the existing vault: " + base::errno_text(err));
    if (Status s = base::sync_directory(dir); !s) return make_error("Failed to keep the existing vault: " + s.error());
    vault_log().warn("an existing vault file was moved aside to {} before setting up a new vault", name);
    return {};
  }
  return make_error("Failed to keep the existing vault: too many backups in one second");
}

Result<Json> cmd_is_vault_initialized(const Args&, Context&) {
  return Json(biometrics::is_vault_initialized(vault_dir()));
}

Result<Json> initialize(AppState& state, std::string_view password, std::uint64_t generation) {
  const crypto::WorkAreaScope work_area;
  const fs::path dir = vault_dir();
  if (Status s = keep_existing_vault(dir); !s) return make_error(s.error());
  if (Status s = biometrics::set_master_password(dir, password); !s) return make_error(s.error());
  // The empty vault is written before it is opened, so that the new password and the file
  // agree even when the vault was locked meanwhile.
  auto session = VaultSession::from_password_and_json(password, {});
  if (!session) return make_error(session.error());
  auto packet = session->encrypt_secrets();
  if (!packet) return make_error(packet.error());
  if (Status s = crypto::write_vault_file(dir, *packet); !s) return make_error(s.error());
  record_unlock_success(state);
  auto opened = open_session_unless(*state.vault_session, std::move(session),
                                    [&] { return state.vault_work->generation.load() != generation; });
  if (!opened) return make_error(opened.error());
  if (!*opened) return make_error(std::string(kLockedMeanwhile));
  vault_log().info("vault initialized");
  return Json(nullptr);
}

void cmd_initialize_vault(const Args& args, Context& ctx, Done done) {
  auto password = std::make_shared<SecureString>(args.sealed("password").clone());
  if (password->size() < biometrics::kMinPasswordBytes) {
    return done(make_error(std::string(biometrics::kPasswordTooShort)));
  }
  // A new vault replaces the open one at once: nothing may be written with the old key
  // while the new one is being derived.
  end_vault_session(ctx.state);
  const std::uint64_t generation = ctx.state.vault_work->generation.load();
  run_vault_job(
      ctx.state,
      [state = ctx.state, password, generation]() mutable { return initialize(state, password->view(), generation); },
      when_opened(ctx, std::move(done)));
}

Result<Json> unlock(AppState& state, std::string_view password, std::uint64_t generation) {
  const crypto::WorkAreaScope work_area;
  {
    auto limiter = state.unlock_limiter->lock();
    if (limiter.poisoned()) return make_error(std::string(kLimiterPoisoned));
    if (Status allowed = limiter->check_allowed(); !allowed) return make_error(allowed.error());
  }

  const fs::path dir = vault_dir();
  auto verified = biometrics::verify_master_password(dir, password);
  if (!verified) return make_error(verified.error());
  if (!*verified) {
    record_unlock_failure(state);
    return make_error("Invalid password");
  }

  const fs::path vault = dir / crypto::kVaultFileName;
  crypto::SecureBytes payload;  // empty stands for a vault without secrets
  std::optional<crypto::VaultKey> key;
  bool rewrite = false;
  struct stat st {};
  if (::stat(vault.c_str(), &st) == 0) {
    auto packet = base::read_file_bytes(vault);
    if (!packet) return make_error("Failed to read secure vault: " + packet.error());
    if (!packet->empty()) {
      crypto::DecryptOptions options;
      options.v2_key_out = &key;
      auto plain = crypto::decrypt_vault(*packet, password, options);
      if (!plain) return make_error(plain.error());
      payload = std::move(*plain);
      rewrite = (*packet)[0] != crypto::kPacketVersion2;
    }
  }

  auto session = key ? VaultSession::from_key_and_json(std::move(*key), payload)
                     : VaultSession::from_password_and_json(password, payload);
  auto opened = open_session_unless(*state.vault_session, std::move(session),
                                    [&] { return state.vault_work->generation.load() != generation; });
  if (!opened) return make_error(opened.error());
  if (!*opened) {
    // Locked meanwhile: it stays locked. Changed meanwhile: the open session is newer than
    // what was read here, and stays.
    if (!is_unlocked(*state.vault_session)) return make_error(std::string(kLockedMeanwhile));
    record_unlock_success(state);
    return Json(nullptr);
  }
  if (rewrite) {
    if (Status s = persist_vault(state, dir); !s) return make_error(s.error());
    vault_log().info("vault file rewritten in the current format");
  }
  record_unlock_success(state);
  vault_log().info("vault unlocked");
  return Json(nullptr);
}

void cmd_unlock_vault(const Args& args, Context& ctx, Done done) {
  auto password = std::make_shared<SecureString>(args.sealed("password").clone());
  const std::uint64_t generation = ctx.state.vault_work->generation.load();
  run_vault_job(
      ctx.state,
      [state = ctx.state, password, generation]() mutable { return unlock(state, password->view(), generation); },
      when_opened(ctx, std::move(done)));
}

Result<Json> cmd_is_vault_unlocked(const Args&, Context& ctx) {
  return Json(is_unlocked(*ctx.state.vault_session));
}

Result<Json> cmd_lock_vault(const Args&, Context& ctx) {
  lock_vault(ctx.app, ctx.state, "locked by the user");
  return Json(nullptr);
}

Result<Json> cmd_list_secret_metadata(const Args&, Context& ctx) {
  auto list = with_session(*ctx.state.vault_session,
                           [](const VaultSession& s) -> Result<std::vector<SecretMeta>> { return s.metadata(); });
  if (!list) return make_error(list.error());
  Json out = Json::array();
  for (auto& meta : *list) {
    Json item = Json::object();
    item["index"] = meta.index;
    item["name"] = std::move(meta.name);
    item["path"] = std::move(meta.path);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> cmd_add_secret(const Args& args, Context& ctx) {
  const SecureString name = SecureString::take(args.str("name"));
  const SecureString path = SecureString::take(args.str("path"));
  const SecureString& value = args.sealed("value");
  Status added = with_session_mut(
      *ctx.state.vault_session, [&](VaultSession& s) { return s.add_secret(name.view(), path.view(), value.view()); });
  if (!added) return make_error(added.error());
  // A failed write keeps the secret in the session; the next successful persist saves it.
  if (Status s = persist_vault(ctx.state, vault_dir()); !s) return make_error(s.error());
  return Json(nullptr);
}

Result<Json> cmd_delete_secret(const Args& args, Context& ctx) {
  const std::size_t index = args.index("index");
  Status removed = with_session_mut(*ctx.state.vault_session, [&](VaultSession& s) { return s.delete_secret(index); });
  if (!removed) return make_error(removed.error());
  if (Status s = persist_vault(ctx.state, vault_dir()); !s) return make_error(s.error());
  return Json(nullptr);
}

Result<Json> cmd_reveal_secret_value(const Args& args, Context& ctx) {
  const std::size_t index = args.index("index");
  auto value = with_session(*ctx.state.vault_session, [&](const VaultSession& s) { return s.secret_value(index); });
  if (!value) return make_error(value.error());
  // Built in place: a temporary string would leave a short value in its inline buffer.
  Json out = Json::string_t();
  out.get_ref<Json::string_t&>().assign(value->view());
  return out;
}

Result<Json> cmd_copy_secret_to_clipboard(const Args& args, Context& ctx) {
  const std::size_t index = args.index("index");
  auto value = with_session(*ctx.state.vault_session, [&](const VaultSession& s) { return s.secret_value(index); });
  if (!value) return make_error(value.error());
  Status written = ctx.app.write_clipboard_text(value->view(), /*secret=*/true);
  if (!written) return make_error(clipboard_write_error(written.error()));
  secret_copied(ctx.app, ctx.state, value->view());
  return Json(nullptr);
}

// The page's security settings; a value out of range is refused and the old one stays.
Result<Json> cmd_set_security_settings(const Args& args, Context& ctx) {
  const std::size_t seconds = args.index("clipboardClearSeconds");
  const std::size_t minutes = args.index("lockMinutes");
  if (seconds > kMaxClipboardClearSeconds) {
    return make_error("Clipboard clear delay must be 0 to " + std::to_string(kMaxClipboardClearSeconds) + " seconds");
  }
  if (minutes > kMaxLockMinutes) {
    return make_error("Idle lock delay must be 0 to " + std::to_string(kMaxLockMinutes) + " minutes");
  }
  SecuritySettings settings;
  settings.clipboard_clear_seconds = static_cast<std::uint32_t>(seconds);
  settings.lock_on_screen_lock = args.boolean("lockOnScreenLock");
  settings.lock_minutes = static_cast<std::uint32_t>(minutes);
  apply_security_settings(ctx.app, ctx.state, settings);
  return Json(nullptr);
}

constexpr ArgSpec kPasswordArg[] = {{"password", ArgType::Sealed}};
constexpr ArgSpec kSecretArgs[] = {{"name", ArgType::String}, {"path", ArgType::String}, {"value", ArgType::Sealed}};
constexpr ArgSpec kIndexArg[] = {{"index", ArgType::Index}};
constexpr ArgSpec kSecurityArgs[] = {
    {"clipboardClearSeconds", ArgType::Index}, {"lockOnScreenLock", ArgType::Bool}, {"lockMinutes", ArgType::Index}};

constexpr Command kVaultCommands[] = {
    {"is_vault_initialized", {}, cmd_is_vault_initialized},
    {"initialize_vault", kPasswordArg, nullptr, cmd_initialize_vault},
    {"is_vault_unlocked", {}, cmd_is_vault_unlocked},
    {"unlock_vault", kPasswordArg, nullptr, cmd_unlock_vault},
    {"lock_vault", {}, cmd_lock_vault},
    {"list_secret_metadata", {}, cmd_list_secret_metadata},
    {"add_secret", kSecretArgs, cmd_add_secret},
    {"delete_secret", kIndexArg, cmd_delete_secret},
    {"reveal_secret_value", kIndexArg, cmd_reveal_secret_value, nullptr, /*seals_result=*/true},
    {"copy_secret_to_clipboard", kIndexArg, cmd_copy_secret_to_clipboard},
    {"set_security_settings", kSecurityArgs, cmd_set_security_settings},
};

}  // namespace

std::span<const Command> vault_commands() {
  return kVaultCommands;
}

}  // namespace quobe
