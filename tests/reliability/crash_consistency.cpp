// Kills a child process with SIGKILL at random points while it saves through the real code
// paths, then checks what it left on disk: every file it was replacing holds its former or
// its new contents in full, and nothing another save had finished is lost.
//
// The child reports each save that returned through shared memory, so after a kill the
// parent knows the last finished save `c`: the disk must show save c or save c + 1, never
// anything else. Argon2 runs at its smallest cost here (the link wraps its entry point), so
// the kills land in the file writes rather than in key derivation.
//
// A kill loses nothing the kernel already holds, so the files live in memory (/dev/shm) when
// it can: the saves then cost no disk time and the kills come thousands a minute.
//
//   quobe_crash_test [--kills N] [--seed S] [--only notes|vault|config|archive|settings] [--dir D]
#include <argon2.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "biometrics/biometrics.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "filesystem/filesystem.hpp"
#include "logging/logging.hpp"
#include "settings_store/settings_store.hpp"
#include "vault_session/vault_session.hpp"
#include "vault_test_support.hpp"

// The smallest Argon2 the library accepts, for derivation and verification alike.
extern "C" int __real_quobe_a2_argon2_ctx(argon2_context* context, argon2_type type);
extern "C" int __wrap_quobe_a2_argon2_ctx(argon2_context* context, argon2_type type) {
  context->m_cost = 8 * context->lanes;
  context->t_cost = 1;
  return __real_quobe_a2_argon2_ctx(context, type);
}

namespace quobe {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Lives in a shared mapping: the child writes, the parent reads after the kill.
struct Shared {
  std::atomic<int> started;
  std::atomic<int> finished;
  std::atomic<long> committed;
  std::atomic<long> call_us;  // how long a one-shot child's call took
  std::atomic<int> go;        // set by the parent once it is ready to time the child
  char error[512];
};

[[noreturn]] void child_fail(Shared& shared, const std::string& what) {
  std::snprintf(shared.error, sizeof shared.error, "%s", what.c_str());
  _exit(3);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Text whose length and letters depend on k, so two saves never look alike.
std::string filler(long k, long max_len) {
  return std::string(static_cast<std::size_t>((k * 7919) % max_len + 1), static_cast<char>('a' + k % 26));
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

bool is_hidden(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

// Checks list_notes against the directory: exactly the visible .md files, with their contents.
std::string check_listing(const fs::path& notes, const std::set<std::string>& expected) {
  auto listed = filesystem::list_notes();
  if (!listed) return "list_notes failed: " + listed.error();
  std::set<std::string> names;
  for (const auto& n : *listed) {
    if (is_hidden(n.filename) || !n.filename.ends_with(".md")) return "list_notes lists a temporary: " + n.filename;
    if (n.content != slurp(notes / n.filename)) return "list_notes gives a content unlike the file's: " + n.filename;
    names.insert(n.filename);
  }
  if (names != expected) return "list_notes does not list exactly the notes (" + std::to_string(names.size()) + ")";
  return {};
}

class Scenario {
 public:
  virtual ~Scenario() = default;
  virtual const char* name() const = 0;
  // Runs in the child: saves in a loop, storing each finished save's number in `committed`.
  // A scenario with one save sets `finished` and waits to be killed.
  virtual void child(Shared& shared) = 0;
  // Runs in the parent after the kill; "" when the disk is consistent. Brings the
  // scenario's idea of the saved state up to what is on disk for the next child.
  virtual std::string check(long committed) = 0;
  virtual long start() const { return 0; }
  // For a one-shot call: whether the last kill came before it did anything (-1), after it
  // was done (1), or in the middle (0).
  virtual int timing() const { return 0; }
  // Outcomes worth counting ("old", "new", "both files", ...).
  std::map<std::string, long> outcomes;
  long leftover_temporaries = 0;

 protected:
  // Counts the temporaries a kill left in `dir` and removes them.
  void sweep_temporaries(const fs::path& dir) {
    for (const auto& name : names_in(dir)) {
      if (name.ends_with(".tmp")) ++leftover_temporaries, fs::remove(dir / name);
    }
  }
};

// ---- (a) a note replaced again and again, its title and kind changing on the way

class NotesScenario final : public Scenario {
 public:
  explicit NotesScenario(fs::path data_home) : notes_(data_home / "tovrin-quobe" / "notes") {
    if (!filesystem::write_note("keep", "a bystander", false, std::nullopt)) std::abort();
    if (!filesystem::write_note("fresh draft", "a draft nobody touches", true, std::nullopt)) std::abort();
    bystanders_ = {{"vault_keep.md", slurp(notes_ / "vault_keep.md")},
                   {"temp_fresh_draft.md", slurp(notes_ / "temp_fresh_draft.md")}};
    auto first = filesystem::write_note(title(0), content(0), ephemeral(0), std::nullopt);
    if (!first || first->filename != filename(0)) std::abort();
  }
  const char* name() const override { return "notes"; }
  long start() const override { return saved_; }

  void child(Shared& shared) override {
    for (long k = saved_ + 1;; ++k) {
      auto note = filesystem::write_note(title(k), content(k), ephemeral(k), filename(k - 1));
      if (!note) child_fail(shared, note.error());
      if (note->filename != filename(k)) child_fail(shared, "saved as " + note->filename + ", not " + filename(k));
      shared.committed = k;
    }
  }

  std::string check(long c) override {
    // Temporaries stay until the listing has been checked with them in place.
    std::set<std::string> names = names_in(notes_);
    std::erase_if(names, [](const std::string& n) { return n.ends_with(".tmp"); });
    for (const auto& [bystander, body] : bystanders_) {
      if (!names.erase(bystander) || slurp(notes_ / bystander) != body) return "a bystander note changed: " + bystander;
    }
    const std::string old_name = filename(c), new_name = filename(c + 1);
    auto holds = [&](const std::string& n, long k) { return names.contains(n) && slurp(notes_ / n) == body(k); };
    std::string state;
    if (old_name == new_name) {
      if (names.size() == 1 && holds(new_name, c + 1)) {
        saved_ = c + 1, state = "new";
      } else if (names.size() == 1 && holds(old_name, c)) {
        saved_ = c, state = "old";
      }
    } else if (names.size() == 2 && holds(new_name, c + 1) && holds(old_name, c)) {
      // Killed between the rename and the removal of the former name: both are whole.
      if (std::string e = check_listing(notes_, listed_with(names)); !e.empty()) return e;
      fs::remove(notes_ / old_name);
      names.erase(old_name);
      saved_ = c + 1, state = "both files";
    } else if (names.size() == 1 && holds(new_name, c + 1)) {
      saved_ = c + 1, state = "new";
    } else if (names.size() == 1 && holds(old_name, c)) {
      saved_ = c, state = "old";
    }
    if (state.empty()) return describe(names, c);
    ++outcomes[state];
    std::string listing = check_listing(notes_, listed_with(names));
    sweep_temporaries(notes_);
    return listing;
  }

 private:
  static std::string title(long k) { return (k / 2) % 2 == 0 ? "Alpha note" : "Beta note"; }
  static bool ephemeral(long k) { return (k / 3) % 2 == 1; }
  static std::string filename(long k) {
    return std::string(ephemeral(k) ? "temp_" : "vault_") + ((k / 2) % 2 == 0 ? "Alpha_note" : "Beta_note") + ".md";
  }
  // Up to 64 KiB, so a kill also lands inside one long write.
  static std::string content(long k) { return "save " + std::to_string(k) + "\n" + filler(k, 65536); }
  static std::string body(long k) {
    return ephemeral(k) ? std::string(filesystem::kEphemeralMarker) + "\n" + content(k) : content(k);
  }

  std::set<std::string> listed_with(const std::set<std::string>& names) const {
    std::set<std::string> all = names;
    for (const auto& b : bystanders_) all.insert(b.first);
    return all;
  }

  std::string describe(const std::set<std::string>& names, long c) const {
    std::string d = "after save " + std::to_string(c) + " the note is neither its old nor its new self; files:";
    for (const auto& n : names) d += " " + n + " (" + std::to_string(fs::file_size(notes_ / n)) + " bytes)";
    return d;
  }

  fs::path notes_;
  std::map<std::string, std::string> bystanders_;
  long saved_ = 0;
};

// ---- (b) the vault file rewritten by add_secret and delete_secret through the dispatcher

struct Secret {
  std::string name, path, value;
  bool operator==(const Secret&) const = default;
};

class VaultScenario final : public Scenario {
 public:
  explicit VaultScenario(fs::path data_home) : dir_(data_home / "tovrin-quobe") {
    if (!ok(h_.call("initialize_vault", password_args()))) std::abort();
  }
  const char* name() const override { return "vault"; }
  long start() const override { return saved_; }

  void child(Shared& shared) override {
    std::vector<Secret> model = model_;
    for (long k = saved_ + 1;; ++k) {
      auto [command, args] = apply(model, k);
      auto reply = h_.call(command, args);
      if (!ok(reply)) child_fail(shared, command + ": " + (reply ? reply->body : "unknown command"));
      shared.committed = k;
    }
  }

  std::string check(long c) override {
    sweep_temporaries(dir_);
    if (std::string e = check_config(); !e.empty()) return e;
    auto packet = base::read_file_bytes(dir_ / crypto::kVaultFileName);
    if (!packet) return "vault.enc cannot be read: " + packet.error();
    auto plain = crypto::decrypt_vault(*packet, kPassword);
    if (!plain) return "vault.enc does not decrypt: " + plain.error();
    auto items = parse_secrets(*plain);
    if (!items) return "vault.enc holds no secrets payload: " + items.error();
    std::vector<Secret> on_disk;
    for (const auto& i : *items)
      on_disk.push_back({std::string(i.name.view()), std::string(i.path.view()), std::string(i.value.view())});

    for (long k = saved_ + 1; k <= c; ++k) apply(model_, k);
    std::vector<Secret> next = model_;
    apply(next, c + 1);
    if (on_disk == model_) {
      saved_ = c, ++outcomes["old"];
    } else if (on_disk == next) {
      saved_ = c + 1, model_ = std::move(next), ++outcomes["new"];
    } else {
      return "after save " + std::to_string(c) + " vault.enc holds " + std::to_string(on_disk.size()) +
             " secrets matching neither the old nor the new payload";
    }
    // The next child starts from a session read back from disk, as after a restart.
    if (!ok(h_.call("lock_vault")) || !ok(h_.call("unlock_vault", password_args())))
      return "unlock after the kill failed";
    return {};
  }

 private:
  static constexpr std::string_view kPassword = "crash test password";

  static bool ok(const std::optional<Reply>& r) { return r && r->ok; }
  static std::string password_args() { return Json{{"password", std::string(kPassword)}}.dump(); }

  // Save k: adds a secret, or removes one once there are five, so the payload stays small.
  static std::pair<std::string, std::string> apply(std::vector<Secret>& model, long k) {
    if (model.size() >= 5) {
      const auto index = static_cast<std::size_t>(k) % model.size();
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
      return {"delete_secret", Json{{"index", index}}.dump()};
    }
    Secret s{"secret " + std::to_string(k), "path/" + std::to_string(k),
             "value " + std::to_string(k) + filler(k, 4096)};
    model.push_back(s);
    return {"add_secret", Json{{"name", s.name}, {"path", s.path}, {"value", s.value}}.dump()};
  }

  std::string check_config() const {
    auto config = parse_config(dir_);
    return config ? std::string() : "vault_config.json does not parse: " + config.error();
  }

 public:
  static Result<std::string> parse_config(const fs::path& dir) {
    auto text = base::read_file_bytes(dir / biometrics::kConfigFileName);
    if (!text) return make_error(text.error());
    return biometrics::parse_vault_config(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  }

 private:
  fs::path dir_;
  test::Harness h_;
  std::vector<Secret> model_;
  long saved_ = 0;
};

// ---- (c) the master password set again and again

class ConfigScenario final : public Scenario {
 public:
  explicit ConfigScenario(fs::path data_home) : dir_(data_home / "config") {
    fs::create_directories(dir_);
    if (!biometrics::set_master_password(dir_, password(0))) std::abort();
  }
  const char* name() const override { return "config"; }
  long start() const override { return saved_; }

  void child(Shared& shared) override {
    for (long k = saved_ + 1;; ++k) {
      if (Status s = biometrics::set_master_password(dir_, password(k)); !s) child_fail(shared, s.error());
      shared.committed = k;
    }
  }

  std::string check(long c) override {
    sweep_temporaries(dir_);
    auto config = VaultScenario::parse_config(dir_);
    if (!config) return "vault_config.json does not parse: " + config.error();
    auto is_new = biometrics::verify_master_password(dir_, password(c + 1));
    auto is_old = biometrics::verify_master_password(dir_, password(c));
    if (!is_new || !is_old)
      return "vault_config.json cannot be verified: " + (is_new ? is_old.error() : is_new.error());
    if (*is_new) {
      saved_ = c + 1, ++outcomes["new"];
    } else if (*is_old) {
      saved_ = c, ++outcomes["old"];
    } else {
      return "after save " + std::to_string(c) + " vault_config.json holds neither the old nor the new password";
    }
    if (names_in(dir_) != std::set<std::string>{"vault_config.json"}) return "stray files beside vault_config.json";
    return {};
  }

 private:
  static std::string password(long k) { return "master password " + std::to_string(k); }
  fs::path dir_;
  long saved_ = 0;
};

// ---- (d) stale drafts moved to the archive

class ArchiveScenario final : public Scenario {
 public:
  static constexpr int kDrafts = 200;

  explicit ArchiveScenario(fs::path data_home)
      : notes_(data_home / "tovrin-quobe" / "notes"), archive_(data_home / "tovrin-quobe" / "archive") {
    fs::create_directories(notes_);
    fs::create_directories(archive_);
    spit(notes_ / "vault_saved.md", "a saved note stays");
    spit(notes_ / "temp_recent.md", "a recent draft stays");
    const timespec old_times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(base::unix_seconds() - 72 * 3600), 0}};
    for (int j = 0; j < kDrafts; ++j) {
      spit(notes_ / draft(j), draft_body(j));
      if (::utimensat(AT_FDCWD, (notes_ / draft(j)).c_str(), old_times, 0) != 0) std::abort();
    }
  }
  const char* name() const override { return "archive"; }
  int timing() const override { return timing_; }

  void child(Shared& shared) override {
    const auto t0 = Clock::now();
    auto moved = filesystem::archive_stale_ephemeral_notes();
    shared.call_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (!moved) child_fail(shared, moved.error());
    shared.committed = static_cast<long>(*moved);
    shared.finished = 1;
    for (;;) ::pause();
  }

  std::string check(long c) override {
    std::set<std::string> in_notes = names_in(notes_);
    std::set<std::string> in_archive = names_in(archive_);
    for (const char* stays : {"vault_saved.md", "temp_recent.md"}) {
      if (!in_notes.erase(stays)) return std::string("a note that is not a stale draft moved: ") + stays;
    }
    long archived = 0;
    for (int j = 0; j < kDrafts; ++j) {
      const std::string n = draft(j);
      const bool here = in_notes.erase(n) > 0, there = in_archive.erase(n) > 0;
      if (!here && !there) return "draft " + n + " is in neither the notes nor the archive";
      if (here && slurp(notes_ / n) != draft_body(j)) return "draft " + n + " changed in the notes";
      if (there && slurp(archive_ / n) != draft_body(j)) return "draft " + n + " changed in the archive";
      if (there) ++archived;
    }
    if (!in_notes.empty() || !in_archive.empty()) return "stray files after archiving: " + *in_notes.begin();
    if (archived < c) return "fewer drafts in the archive than the call reported";
    std::set<std::string> visible{"vault_saved.md", "temp_recent.md"};
    for (int j = 0; j < kDrafts; ++j) {
      if (fs::exists(notes_ / draft(j))) visible.insert(draft(j));
    }
    if (std::string e = check_listing(notes_, visible); !e.empty()) return e;
    timing_ = archived == 0 ? -1 : archived == kDrafts ? 1 : 0;
    ++outcomes[archived == 0 ? "none moved" : archived == kDrafts ? "all moved" : "some moved"];

    // Back to the notes for the next child, keeping their age.
    for (int j = 0; j < kDrafts; ++j) {
      if (!fs::exists(archive_ / draft(j))) continue;
      if (fs::exists(notes_ / draft(j))) {
        fs::remove(archive_ / draft(j));
      } else {
        fs::rename(archive_ / draft(j), notes_ / draft(j));
      }
    }
    return {};
  }

 private:
  static std::string draft(int j) { return "temp_draft" + std::to_string(j) + ".md"; }
  static std::string draft_body(int j) { return "stale draft " + std::to_string(j) + "\n" + filler(j, 64); }
  fs::path notes_, archive_;
  int timing_ = 0;
};

// ---- (e) the settings store

class SettingsScenario final : public Scenario {
 public:
  explicit SettingsScenario(fs::path data_home) : file_(data_home / "settings" / settings_store::kFileName) {
    auto store = settings_store::open_store(file_);
    if (!store || !store->set("tovrin-theme", "dark") || !store->set("crash-test", value(0))) std::abort();
  }
  const char* name() const override { return "settings"; }
  long start() const override { return saved_; }

  void child(Shared& shared) override {
    auto store = settings_store::open_store(file_);
    if (!store) child_fail(shared, store.error());
    for (long k = saved_ + 1;; ++k) {
      if (Status s = store->set("crash-test", value(k)); !s) child_fail(shared, s.error());
      shared.committed = k;
    }
  }

  std::string check(long c) override {
    sweep_temporaries(file_.parent_path());
    const std::string text = slurp(file_);
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return "settings.json is not a JSON object (" + std::to_string(text.size()) + " bytes)";
    if (j.value("tovrin-theme", "") != "dark") return "settings.json lost another key";
    if (j["crash-test"] == value(c + 1)) {
      saved_ = c + 1, ++outcomes["new"];
    } else if (j["crash-test"] == value(c)) {
      saved_ = c, ++outcomes["old"];
    } else {
      return "after save " + std::to_string(c) + " settings.json holds neither the old nor the new value";
    }
    return {};
  }

 private:
  static Json value(long k) { return Json{{"save", k}, {"text", filler(k, 32768)}}; }
  fs::path file_;
  long saved_ = 0;
};

// ---- the kill loop

struct Outcome {
  long kills = 0;
  std::string failure;
  double seconds = 0;
};

class Killer {
 public:
  explicit Killer(std::uint64_t seed) : rng_(seed) {
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    shared_ = new (p) Shared{};
  }

  Outcome run(Scenario& s, long kills) {
    Outcome out;
    const auto began = Clock::now();
    // The first child runs uncut for a while to time one save.
    std::string error;
    calibrate(s, error);
    if (!error.empty()) {
      out.failure = "the timing run: " + error;
      return out;
    }
    ++out.kills;  // that run ended with a kill and a check as well
    for (long i = 1; i < kills; ++i) {
      if (!kill_once(s, error)) {
        out.failure = "kill " + std::to_string(i + 1) + ": " + error;
        break;
      }
      ++out.kills;
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return out;
  }

 private:
  pid_t spawn(Scenario& s) {
    shared_->started = 0;
    shared_->go = 0;
    shared_->finished = 0;
    shared_->committed = s.start();
    shared_->call_us = 0;
    shared_->error[0] = '\0';
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Both sides pay for copying pages after a fork: the clock starts once that is over.
      shared_->started = 1;
      while (shared_->go.load() == 0) ::sched_yield();
      try {
        s.child(*shared_);
      } catch (const std::exception& e) {
        child_fail(*shared_, std::string("exception: ") + e.what());
      }
      _exit(0);
    }
    while (pid > 0 && shared_->started.load() == 0) ::sched_yield();
    shared_->go = 1;
    return pid;
  }

  // Kills the child; false with `error` when it died on its own or left the disk inconsistent.
  bool finish(Scenario& s, pid_t pid, std::string& error) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      error = std::string("the child stopped by itself: ") + shared_->error;
      return false;
    }
    error = s.check(shared_->committed.load());
    return error.empty();
  }

  void calibrate(Scenario& s, std::string& error) {
    pid_t pid = spawn(s);
    const long first = shared_->committed.load();
    const auto t0 = Clock::now();
    // At least 300 ms and a few saves: on a loaded machine the child may not get a processor
    // for a while, which is no failure of the code under test.
    constexpr long kTimedSaves = 8;
    while ((Clock::now() - t0 < std::chrono::milliseconds(300) || shared_->committed.load() - first < kTimedSaves) &&
           Clock::now() - t0 < std::chrono::seconds(60) && shared_->finished.load() == 0 &&
           shared_->error[0] == '\0') {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const long saves = shared_->committed.load() - first;
    one_shot_ = shared_->finished.load() != 0;
    if (!finish(s, pid, error)) return;
    if (one_shot_) {
      call_us_ = static_cast<double>(shared_->call_us.load());
    } else if (saves <= 0) {
      error = "no save finished in 60 s";
    } else {
      call_us_ = us / static_cast<double>(saves);
    }
  }

  // A child that saves in a loop is killed within two saves once its first one is done (so
  // it is warm). A one-shot call is killed within a window that starts at its measured
  // duration and then follows the outcomes: on this shared machine a child may wait for a
  // processor for as long as its call takes, so the clock alone cannot aim the kills.
  bool kill_once(Scenario& s, std::string& error) {
    pid_t pid = spawn(s);
    if (pid < 0) {
      error = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    const double window = one_shot_ ? call_us_ * 1.1 : call_us_ * 2;
    const long delay_us = std::uniform_int_distribution<long>(0, static_cast<long>(window) + 1)(rng_);
    auto from = Clock::now();
    if (!one_shot_) {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (shared_->committed.load() == s.start() && shared_->error[0] == '\0' && Clock::now() < deadline) {
        ::sched_yield();
      }
      from = Clock::now();
    }
    // A sleep, not a spin, so the child has the processor (the timer slack is set small).
    std::this_thread::sleep_until(from + std::chrono::microseconds(delay_us));
    const bool ok = finish(s, pid, error);
    if (one_shot_ && s.timing() != 0) call_us_ *= s.timing() < 0 ? 1.1 : 0.9;
    return ok;
  }

  std::mt19937_64 rng_;
  Shared* shared_ = nullptr;
  bool one_shot_ = false;
  double call_us_ = 0;
};

int run(int argc, char** argv) {
  long kills = 500;
  // Kill points come from a fixed seed unless --seed picks another.
  std::uint64_t seed = 0x51'0BE5'C8A5'2026ull;
  std::string only;
  std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    if (a == "--kills") {
      kills = std::atol(argv[i + 1]);
    } else if (a == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (a == "--only") {
      only = argv[i + 1];
    } else if (a == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--kills N] [--seed S] [--only PATH]\n", argv[0]);
      return 2;
    }
  }
  if (!dir.empty()) ::setenv("TMPDIR", dir.c_str(), 1);
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  spdlog::set_level(spdlog::level::warn);
  std::printf("seed %llu, %ld kills per path, files in %s\n", static_cast<unsigned long long>(seed), kills,
              fs::temp_directory_path().c_str());

  using Make = std::function<std::unique_ptr<Scenario>(const fs::path&)>;
  const std::pair<const char*, Make> scenarios[] = {
      {"notes", [](const fs::path& d) { return std::make_unique<NotesScenario>(d); }},
      {"vault", [](const fs::path& d) { return std::make_unique<VaultScenario>(d); }},
      {"config", [](const fs::path& d) { return std::make_unique<ConfigScenario>(d); }},
      {"archive", [](const fs::path& d) { return std::make_unique<ArchiveScenario>(d); }},
      {"settings", [](const fs::path& d) { return std::make_unique<SettingsScenario>(d); }},
  };
  Killer killer(seed);
  int failed = 0;
  for (const auto& [name, make] : scenarios) {
    if (!only.empty() && only != name) continue;
    test::TempDataHome home;
    auto scenario = make(home.home.path);
    Outcome out = killer.run(*scenario, kills);
    std::string detail;
    for (const auto& [what, n] : scenario->outcomes)
      detail += (detail.empty() ? "" : ", ") + what + " " + std::to_string(n);
    if (out.failure.empty()) {
      std::printf("ok   %-8s %ld kills survived, nothing lost (%s; temporaries left by kills %ld) in %.1f s\n", name,
                  out.kills, detail.c_str(), scenario->leftover_temporaries, out.seconds);
    } else {
      ++failed;
      std::printf("FAIL %-8s after %ld kills: %s\n", name, out.kills, out.failure.c_str());
    }
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quobe

int main(int argc, char** argv) {
  return quobe::run(argc, argv);
}
