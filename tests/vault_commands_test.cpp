// The vault commands as the page reaches them: through the dispatcher's JSON entry point,
// with real files in a temporary data home and the real Argon2id.
#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "lib/app.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// Reads raw bytes, so packets compare exactly. A file that cannot be opened gives an empty string
// rather than an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The JSON library does the quoting and escaping, so a value such as c "quoted" can be spliced
// into hand-built arguments.
std::string json_str(std::string_view s) {
  return Json(std::string(s)).dump();
}

// GoogleTest builds a new fixture for each test, so vault files, session and limiter state never
// carry over from one test to the next.
class VaultCommands : public ::testing::Test {
 protected:
  // Declared before the harness, so the temporary data home is in place when the harness is built
  // and is removed only after it is gone.
  test::TempDataHome home;
  Harness h;
  // The limiter's clock, moved by hand. It stands still unless a test adds to it, so throttling
  // tests need no sleeping.
  UnlockRateLimiter::TimePoint now{std::chrono::hours(1000)};

  void SetUp() override {
    h.state.unlock_limiter->lock()->now = [this] { return now; };
  }

  std::filesystem::path dir() const { return home.data_dir(); }
  std::filesystem::path vault() const { return dir() / "vault.enc"; }

  // The reply body on success, or "ERR:" and the error text.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto r = h.call(name, args);
    if (!r) return "UNKNOWN";
    return r->ok ? r->body : "ERR:" + r->body;
  }
  std::string password_args(std::string_view pw) { return R"({"password":)" + json_str(pw) + "}"; }
  std::string init(std::string_view pw) { return call("initialize_vault", password_args(pw)); }
  std::string unlock(std::string_view pw) { return call("unlock_vault", password_args(pw)); }
  std::string add(std::string_view name, std::string_view path, std::string_view value) {
    return call("add_secret", R"({"name":)" + json_str(name) + R"(,"path":)" + json_str(path) + R"(,"value":)" +
                                  json_str(value) + "}");
  }
  std::string index_call(std::string_view name, long long index) {
    return call(name, R"({"index":)" + std::to_string(index) + "}");
  }
  // Sends a command as the bridge does, without waiting for its answer.
  std::future<Reply> start(std::string_view name, std::string_view args) {
    // The callback shares ownership of the promise, because the answer may arrive after this
    // function has returned.
    auto answer = std::make_shared<std::promise<Reply>>();
    std::future<Reply> f = answer->get_future();
    const crypto::SecureString sealed = test::seal_args(h.state, name, args);
    EXPECT_TRUE(dispatch_async(name, sealed.view(), h.ctx, [answer](Reply& r) { answer->set_value(r); }));
    return f;
  }
};

// Keeps the vault worker busy until opened, so that a test decides what happens while an
// unlock or a set-up waits for its turn to derive.
class HeldQueue {
 public:
  // The gate job occupies the worker, so whatever is posted afterwards queues behind it. The job
  // holds its own copy of the shared future and does not touch this object.
  explicit HeldQueue(AppState& state) {
    std::shared_future<void> gate = release_.get_future().share();
    EXPECT_TRUE(post_vault_job(state.vault_work, [gate] { gate.wait(); }));
  }
  // A failed ASSERT returns from the test early; opening here still lets the queued jobs run.
  ~HeldQueue() { open(); }
  void open() {
    // A promise accepts one value and throws on a second. The flag makes open() repeatable, which
    // matters because the destructor calls it again after a test already has.
    if (!opened_) release_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> release_;
  bool opened_ = false;
};

TEST_F(VaultCommands, SetUpAddListRevealDeleteLockAndUnlock) {
  EXPECT_EQ(call("is_vault_initialized"), "false");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  // Seven characters, one below the limit; the eight used next are the shortest password accepted.
  EXPECT_EQ(init("1234567"), "ERR:Master password must be at least 8 characters");
  EXPECT_EQ(call("is_vault_initialized"), "false");

  ASSERT_EQ(init("12345678"), "null");
  EXPECT_EQ(call("is_vault_initialized"), "true");
  EXPECT_EQ(call("is_vault_unlocked"), "true");
  EXPECT_EQ(call("list_secret_metadata"), "[]");
  // Two payload bytes plus 29 bytes of packet overhead. An empty payload therefore makes a packet
  // of exactly 29 bytes, which a later test relies on.
  EXPECT_EQ(std::filesystem::file_size(vault()), 31u) << "\"[]\" in a version 2 packet";
  for (const char* f : {"vault.enc", "vault_config.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir() / f).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  EXPECT_EQ(add("A", "api/", "a-value"), "null");
  // A name is stored with its surrounding blanks, and a single space is a valid value. Only a name
  // made entirely of blanks and a value of length zero are refused below.
  EXPECT_EQ(add("  B  ", "", " "), "null");
  EXPECT_EQ(add("C", "x/y", "c \"quoted\""), "null");
  EXPECT_EQ(add("   ", "p", "v"), "ERR:Secret name cannot be empty");
  EXPECT_EQ(add("D", "p", ""), "ERR:Secret value cannot be empty");
  EXPECT_EQ(call("list_secret_metadata"),
            R"([{"index":0,"name":"A","path":"api/"},{"index":1,"name":"  B  ","path":""},)"
            R"({"index":2,"name":"C","path":"x/y"}])");
  // The reply is itself a JSON string, so the inner quotes come back escaped.
  EXPECT_EQ(index_call("reveal_secret_value", 2), R"("c \"quoted\"")");

  EXPECT_EQ(index_call("delete_secret", 1), "null");
  // An index is a position in the current list, not a lasting identifier. Deleting 1 moves C from
  // 2 to 1, and 2 is then out of range. A caller holding an old index must list again.
  EXPECT_EQ(index_call("reveal_secret_value", 1), R"("c \"quoted\"")");
  EXPECT_EQ(index_call("reveal_secret_value", 2), "ERR:Secret not found");
  EXPECT_EQ(index_call("delete_secret", 2), "ERR:Secret not found");
  const std::string listed = call("list_secret_metadata");
  EXPECT_EQ(listed, R"([{"index":0,"name":"A","path":"api/"},{"index":1,"name":"C","path":"x/y"}])");

  EXPECT_EQ(call("lock_vault"), "null");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  for (const char* cmd : {"reveal_secret_value", "delete_secret", "copy_secret_to_clipboard"}) {
    EXPECT_EQ(index_call(cmd, 0), "ERR:Vault is locked") << cmd;
  }
  EXPECT_EQ(call("list_secret_metadata"), "ERR:Vault is locked");
  EXPECT_EQ(add("E", "", "e"), "ERR:Vault is locked");
  EXPECT_EQ(call("lock_vault"), "null") << "locking a locked vault succeeds";

  // This wrong password puts one failure on the limiter, so the zero checked at the end shows that
  // the successful unlock cleared it.
  EXPECT_EQ(unlock("12345679"), "ERR:Invalid password");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  ASSERT_EQ(unlock("12345678"), "null");
  EXPECT_EQ(call("list_secret_metadata"), listed) << "same secrets, same order after a round trip through the file";
  EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u) << "a complete unlock clears the limiter";
}

TEST_F(VaultCommands, ArgumentsAreCheckedBeforeAnyHandlerRuns) {
  // A number for a string, a missing field, a negative index, a fractional index and a missing
  // value. Only the prefix is compared, which leaves the parser free to word its messages.
  EXPECT_EQ(call("initialize_vault", R"({"password":12345678})").substr(0, 4), "ERR:");
  EXPECT_EQ(call("unlock_vault", "{}").substr(0, 4), "ERR:");
  EXPECT_EQ(call("delete_secret", R"({"index":-1})").substr(0, 4), "ERR:");
  EXPECT_EQ(call("reveal_secret_value", R"({"index":1.5})").substr(0, 4), "ERR:");
  EXPECT_EQ(call("add_secret", R"({"name":"n","path":"p"})").substr(0, 4), "ERR:");
  EXPECT_EQ(call("is_vault_initialized"), "false") << "nothing was set up";
  // A malformed unlock request does not count as a wrong password.
  EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u);
}

TEST_F(VaultCommands, CopyGoesToTheClipboardMarkedSecret) {
  ASSERT_EQ(init("correct horse"), "null");
  ASSERT_EQ(add("token", "", "tok-123"), "null");
  EXPECT_EQ(index_call("copy_secret_to_clipboard", 0), "null");
  // Comparing the whole vector also proves that there was exactly one write.
  EXPECT_EQ(h.app.clipboard_writes, std::vector<std::string>{"tok-123"});
  EXPECT_TRUE(h.app.last_write_secret);
  EXPECT_EQ(index_call("copy_secret_to_clipboard", 1), "ERR:Secret not found");

  // A plain clipboard error gets the "Failed to copy to clipboard: " prefix, while one that
  // already begins with "Clipboard unavailable: " is passed on unchanged.
  h.app.clipboard_error = "no display";
  EXPECT_EQ(index_call("copy_secret_to_clipboard", 0), "ERR:Failed to copy to clipboard: no display");
  h.app.clipboard_error = "Clipboard unavailable: no display";
  EXPECT_EQ(index_call("copy_secret_to_clipboard", 0), "ERR:Clipboard unavailable: no display");
}

TEST_F(VaultCommands, MissingEmptyAndEmptyPayloadVaultFilesUnlockEmpty) {
  ASSERT_EQ(init("12345678"), "null");
  const std::string packet29 = [] {
    // A version 2 packet of an empty payload, under the key of "12345678".
    auto key = crypto::derive_vault_key("12345678");
    // The length is given explicitly because the packet is binary and may contain zero bytes,
    // which would end a C string early.
    return std::string(reinterpret_cast<const char*>(crypto::encrypt_vault({}, key->bytes())->data()), 29);
  }();
  // The vault is not locked between rounds: an unlock of an open vault reads the file again, so
  // each state is really loaded.
  for (const char* state : {"missing", "empty", "29 bytes"}) {
    std::filesystem::remove(vault());
    // Opening the stream is enough to create a file of zero bytes.
    if (std::string_view(state) == "empty") std::ofstream(vault()).flush();
    if (std::string_view(state) == "29 bytes") std::ofstream(vault(), std::ios::binary) << packet29;
    ASSERT_EQ(unlock("12345678"), "null") << state;
    EXPECT_EQ(call("list_secret_metadata"), "[]") << state;
  }
  std::filesystem::remove(vault());
  ASSERT_EQ(unlock("12345678"), "null");
  EXPECT_FALSE(std::filesystem::exists(vault())) << "unlocking writes nothing";
  ASSERT_EQ(add("first", "", "1"), "null");
  EXPECT_TRUE(std::filesystem::exists(vault())) << "the first secret creates the file";

  std::filesystem::remove(vault());
  // A directory at this path exists but cannot be read as a file, so it must give an error and not
  // pass for an empty vault. Searching with rfind from position 0 is a prefix test; the system's
  // own wording after it is not compared.
  std::filesystem::create_directory(vault());
  EXPECT_EQ(unlock("12345678").rfind("ERR:Failed to read secure vault: ", 0), 0u);
}

TEST_F(VaultCommands, Version1FileIsRewrittenAsVersion2WithTheSameSecrets) {
  // Set-up leaves a config that matches this password, so only the vault file has to be replaced
  // by the older format.
  ASSERT_EQ(init("old master password"), "null");
  // An older installation's file: Argon2id over the password and a per-file salt stored in
  // the packet as PHC Base64.
  const std::string salt_text = "c29tZSBzYWx0IGJ5dGVzIQ";
  const auto salt = *crypto::b64_decode(salt_text);
  std::array<std::uint8_t, 32> key{};
  // Two passes, 19456 KiB of memory and one lane; 19 is the length of the password. These must
  // match what the reader uses for version 1, or the key differs and decryption fails.
  ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, "old master password", 19, salt.data(), salt.size(), key.data(), 32),
            ARGON2_OK);
  // The unknown field "extra" must not stop the load. It is dropped on rewriting, which is why the
  // size expected below is computed from the payload without it.
  const std::string payload = R"([{"name":"legacy","path":"old/","value":"v1 secret","extra":true}])";
  // Version 1 layout: one byte with the length of the salt text (22 here), the salt text, a
  // 12-byte nonce, the ciphertext and a 16-byte tag.
  std::string packet(1, static_cast<char>(salt_text.size()));
  packet += salt_text;
  const std::string nonce(12, '\x05');
  packet += nonce;
  // GCM ciphertext is as long as its plaintext; the 16 extra bytes are room for the tag.
  std::string body(payload.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // No call sets the nonce length, since 12 bytes is the default for GCM in OpenSSL.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &len,
                    reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  // Adds no bytes in GCM mode, but it has to run before the tag can be fetched.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(body.data()) + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, body.data() + payload.size());
  EVP_CIPHER_CTX_free(ctx);
  packet += body;
  std::ofstream(vault(), std::ios::binary) << packet;

  ASSERT_EQ(unlock("old master password"), "null");
  const std::string rewritten = slurp(vault());
  ASSERT_FALSE(rewritten.empty());
  EXPECT_EQ(rewritten[0], 2) << "written back as version 2";
  EXPECT_EQ(rewritten.size(), std::string(R"([{"name":"legacy","path":"old/","value":"v1 secret"}])").size() + 29);
  EXPECT_EQ(call("list_secret_metadata"), R"([{"index":0,"name":"legacy","path":"old/"}])");
  // The first unlock read the version 1 file; this second one proves that the rewritten file can
  // be read too.
  ASSERT_EQ(call("lock_vault"), "null");
  ASSERT_EQ(unlock("old master password"), "null");
  EXPECT_EQ(index_call("reveal_secret_value", 0), R"("v1 secret")");
}

TEST_F(VaultCommands, DamagedVaultIsReportedWithoutCountingAFailure) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(add("n", "", "v"), "null");
  std::string packet = slurp(vault());
  // The version byte is left alone, so the packet is still taken for version 2 and the damage
  // shows up only in decryption.
  packet[20] ^= 1;
  std::ofstream(vault(), std::ios::binary) << packet;
  // A failed unlock keeps an open session, so without this lock the "false" expected below would
  // be "true".
  ASSERT_EQ(call("lock_vault"), "null");
  EXPECT_EQ(unlock("12345678"), "ERR:Decryption failed (incorrect password or corrupted data)");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  // The password matched the stored hash; a damaged file must not throttle its owner.
  EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u);

  std::ofstream(dir() / "vault_config.json") << "{}";
  EXPECT_EQ(unlock("12345678"), "ERR:Failed to parse vault config: missing field `password_hash`");
  EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u);
}

TEST_F(VaultCommands, FailedPersistKeepsTheOldFileAndTheSessionAhead) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(add("kept", "", "1"), "null");
  const std::string before = slurp(vault());

  std::filesystem::create_directory(dir() / "vault.enc.tmp");  // the temporary cannot be created
  // Nothing has touched vault.enc at this point, because new content goes to the temporary first.
  // The session keeps "pending" although the caller was told of an error.
  EXPECT_EQ(add("pending", "", "2").rfind("ERR:Failed to write secure vault: ", 0), 0u);
  EXPECT_EQ(slurp(vault()), before);
  EXPECT_EQ(call("list_secret_metadata"),
            R"([{"index":0,"name":"kept","path":""},{"index":1,"name":"pending","path":""}])");

  std::filesystem::remove(dir() / "vault.enc.tmp");
  std::filesystem::remove(vault());
  // A file cannot be renamed over a directory, so this time the temporary is written and the last
  // step fails, hence the different message.
  std::filesystem::create_directories(vault() / "occupied");  // the rename cannot replace it
  EXPECT_EQ(index_call("delete_secret", 0).rfind("ERR:Failed to finalize secure vault: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir() / "vault.enc.tmp")) << "the temporary is removed";

  std::filesystem::remove_all(vault());
  // The session went from kept, pending to pending alone after the failed delete, and now to
  // pending, third. The listing after the reload shows that both earlier changes reached the disk.
  ASSERT_EQ(add("third", "", "3"), "null") << "the next persist writes everything the session holds";
  ASSERT_EQ(call("lock_vault"), "null");
  ASSERT_EQ(unlock("12345678"), "null");
  EXPECT_EQ(call("list_secret_metadata"),
            R"([{"index":0,"name":"pending","path":""},{"index":1,"name":"third","path":""}])");
}

TEST_F(VaultCommands, SettingUpAgainMovesAnExistingVaultAside) {
  ASSERT_EQ(init("first password"), "null");
  ASSERT_EQ(add("precious", "", "keep me"), "null");
  const std::string old_packet = slurp(vault());

  // Set-up is accepted while the first vault is open, and replaces the session with an empty one.
  ASSERT_EQ(init("second password"), "null");
  EXPECT_EQ(call("list_secret_metadata"), "[]");
  std::vector<std::filesystem::path> backups;
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("vault.enc.") && name.ends_with(".bak")) backups.push_back(e.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  // The backup is byte for byte the old file, so it stays under the old password.
  EXPECT_EQ(slurp(backups[0]), old_packet);

  // Same second: a second backup gets its own name instead of replacing the first.
  ASSERT_EQ(add("second vault", "", "x"), "null");
  ASSERT_EQ(init("third password"), "null");
  std::size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir())) count += e.path().extension() == ".bak";
  EXPECT_EQ(count, 2u);

  // The old vault still opens with its old password (its key depends on the password alone).
  auto plain = crypto::decrypt_vault(crypto::as_bytes(old_packet), "first password");
  ASSERT_TRUE(plain);
  EXPECT_NE(std::string(plain->begin(), plain->end()).find("keep me"), std::string::npos);
}

TEST_F(VaultCommands, LimiterThrottlesWrongPasswordsThroughUnlock) {
  // No vault yet: every attempt is a wrong password, and costs no hashing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unlock("any password"), "ERR:Invalid password") << i;
  // 29.999 of the 30 seconds remain and are reported as 29: the remainder is cut to whole seconds.
  now += 1ms;
  EXPECT_EQ(unlock("any password"), "ERR:Too many failed attempts. Try again in 29 seconds.");

  ASSERT_EQ(init("the right one"), "null");  // a complete set-up clears the limiter
  ASSERT_EQ(call("lock_vault"), "null");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(unlock("nope nope"), "ERR:Invalid password");
  // One millisecond remains. Cutting would give 0, but the message says 1, so the user is never
  // told to wait 0 seconds. The next millisecond completes the 30 seconds and the attempt is let
  // through.
  now += 29s + 999ms;
  EXPECT_EQ(unlock("the right one"), "ERR:Too many failed attempts. Try again in 1 seconds.")
      << "refused without looking at the password";
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  now += 1ms;
  EXPECT_EQ(unlock("the right one"), "null");
}

TEST_F(VaultCommands, PoisonedLocksAnswerAsDocumented) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(add("n", "", "v"), "null");

  h.state.vault_session->poison_for_test();
  for (const char* cmd : {"reveal_secret_value", "delete_secret", "copy_secret_to_clipboard"}) {
    EXPECT_EQ(index_call(cmd, 0), "ERR:Vault session lock poisoned") << cmd;
  }
  EXPECT_EQ(call("list_secret_metadata"), "ERR:Vault session lock poisoned");
  EXPECT_EQ(add("m", "", "w"), "ERR:Vault session lock poisoned");
  // The status query, lock and quit have answers to give even with a broken session lock, so they
  // do not report it; commands that need the secrets do.
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  EXPECT_EQ(call("lock_vault"), "null");
  EXPECT_EQ(call("prepare_for_quit"), "null");
  EXPECT_EQ(unlock("12345678"), "ERR:Vault session lock poisoned");
  EXPECT_EQ(call("is_vault_initialized"), "true");

  // A second harness has its own state, so here only the limiter's lock is broken and the
  // session's is intact.
  Harness other;
  other.state.unlock_limiter->poison_for_test();
  auto r = other.call("unlock_vault", R"({"password":"12345678"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "Rate limiter lock poisoned");
  // Set-up skips the limiter's record when its lock is broken.
  r = other.call("initialize_vault", R"({"password":"12345678"})");
  ASSERT_TRUE(r && r->ok) << r->body;
}

TEST_F(VaultCommands, UnlockingAnUnlockedVaultReloadsFromDiskAndAFailureKeepsTheSession) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(add("one", "", "1"), "null");
  EXPECT_EQ(unlock("wrong password"), "ERR:Invalid password");
  EXPECT_EQ(call("list_secret_metadata"), R"([{"index":0,"name":"one","path":""}])")
      << "a failed unlock leaves it open";
  // The session still holds "one", so an empty list afterwards can only come from reading the disk
  // again.
  std::filesystem::remove(vault());
  ASSERT_EQ(unlock("12345678"), "null");
  EXPECT_EQ(call("list_secret_metadata"), "[]") << "reloaded from disk";
  EXPECT_EQ(call("prepare_for_quit"), "null");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
}

TEST_F(VaultCommands, AnUnlockDerivesOffTheCallersThreadAndALockMeanwhileWins) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(add("n", "", "v"), "null");
  ASSERT_EQ(call("lock_vault"), "null");

  // Must be created before the unlock is sent, or the unlock could run at once and there would be
  // no waiting period to test.
  HeldQueue held(h.state);
  std::future<Reply> unlocking = start("unlock_vault", password_args("12345678"));
  EXPECT_EQ(unlocking.wait_for(0s), std::future_status::timeout) << "answered before its work ran";
  // The other commands answer meanwhile; the lock comes after the unlock was asked for.
  EXPECT_EQ(call("is_vault_initialized"), "true");
  // The vault is already locked, yet this call still matters: it cancels the unlock that was asked
  // for earlier and has not finished.
  EXPECT_EQ(call("lock_vault"), "null");
  held.open();
  const Reply r = unlocking.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Vault was locked before it could be opened");
  EXPECT_EQ(call("is_vault_unlocked"), "false");
  EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u) << "the password was right";

  EXPECT_EQ(unlock("12345678"), "null") << "an unlock asked for after the lock opens the vault";
  EXPECT_EQ(call("list_secret_metadata"), R"([{"index":0,"name":"n","path":""}])");
}

TEST_F(VaultCommands, DerivationsRunOneAtATimeInTheOrderAskedAndAQuitLeavesNothingOpen) {
  ASSERT_EQ(init("12345678"), "null");
  ASSERT_EQ(call("lock_vault"), "null");
  {
    HeldQueue held(h.state);
    // A failure then a success: in this order the success clears the count.
    std::future<Reply> wrong = start("unlock_vault", password_args("wrong password"));
    std::future<Reply> right = start("unlock_vault", password_args("12345678"));
    held.open();
    EXPECT_EQ(wrong.get().body, "Invalid password");
    EXPECT_TRUE(right.get().ok);
    EXPECT_EQ(h.state.unlock_limiter->lock()->failed_attempts, 0u);
    EXPECT_EQ(call("is_vault_unlocked"), "true");
  }
  ASSERT_EQ(call("lock_vault"), "null");

  // A quit confirmed while an unlock waits: the vault is locked and stays so.
  HeldQueue held(h.state);
  std::future<Reply> unlocking = start("unlock_vault", password_args("12345678"));
  // This flag is global, so it is reset on both sides of the call to keep its value from leaking
  // in from, or out to, other tests.
  QUIT_IN_PROGRESS = false;
  // The exception takes the place of the process ending, so the test can carry on and see what the
  // waiting unlock does after a confirmed quit.
  EXPECT_THROW(confirm_quit(h.app, h.state), test::ProcessEnded);
  QUIT_IN_PROGRESS = false;
  held.open();
  EXPECT_FALSE(unlocking.get().ok);
  EXPECT_EQ(call("is_vault_unlocked"), "false");
}

}  // namespace
}  // namespace quobe
