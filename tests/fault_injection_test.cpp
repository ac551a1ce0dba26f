// Each store saving while one step of its file replacement fails: a full disk or an I/O
// error on write, a failing fsync, a failing rename, a failing directory sync. The faults
// come through the one seam under every replacement, so the real code paths meet them
// exactly where the system would report them. Before the rename the former file must be
// untouched; after it the new one must be whole; no temporary is left behind and the
// caller gets the system's error text.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "base/files.hpp"
#include "biometrics/biometrics.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "fault_ops.hpp"
#include "settings_store/settings_store.hpp"
#include "vault_session/vault_session.hpp"
#include "vault_test_support.hpp"

namespace quobe {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string rather than an exception, so a target the
// save did not create simply compares unequal to the text expected there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `dir` with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to `dir`, so two snapshots are equal exactly when the same regular
  // files hold the same bytes. A stray extra file shows up as a difference too; modes, times and
  // empty directories do not.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = slurp(e.path());
  }
  return out;
}

bool has_temporary(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".tmp")) return true;
  }
  return false;
}

// One store: prepared in a fresh data home, then saved once.
struct Store {
  const char* name;
  // The start of the expected error text. The note entries use just "Failed to ", since the words
  // after it depend on the step: a failed write gives "Failed to write note content", a failed
  // rename "Failed to create note".
  const char* error_prefix;
  // Builds the former state; returns the save to try, which gives "" or the error text.
  std::function<std::function<std::string()>(const fs::path& home)> prepare;
  // Whether the new contents are in place, whole.
  std::function<bool(const fs::path& home)> holds_new;
};

// Success becomes the empty string, so a save can be judged by its text alone. An empty optional
// means the dispatcher knew no such command, which must not pass for success.
std::string reply_error(const std::optional<Reply>& r) {
  if (!r) return "unknown command";
  return r->ok ? std::string() : r->body;
}

fs::path notes_dir(const fs::path& home) {
  return home / "tovrin-quobe" / "notes";
}

// Old and new text differ in both letter and length, so a truncated or mixed file equals neither.
// If the 9000 bytes go out in one write, the partial fault lets 4500 through before the next write
// fails.
const std::string kOldNote = std::string(3000, 'o');
const std::string kNewNote = std::string(9000, 'n');
constexpr std::string_view kPassword = "fault test password";

std::string note_args(std::string_view title, std::string_view previous) {
  return Json{{"title", std::string(title)},
              {"content", kNewNote},
              {"isEphemeral", false},
              {"previousFilename", std::string(previous)}}
      .dump();
}

std::vector<Store> stores() {
  // Static, so the save closures can use it without capturing it, and they look it up when they
  // run. It outlives a single call of stores(), which is why the vault entry puts a new harness
  // here before it initializes a vault.
  static auto harness = std::make_shared<test::Harness>();
  return {
      {"a note replaced under its name", "Failed to ",
       [](const fs::path& home) {
         fs::create_directories(notes_dir(home));
         std::ofstream(notes_dir(home) / "vault_kept.md") << kOldNote;
         return std::function<std::string()>(
             [] { return reply_error(harness->call("write_note", note_args("kept", "vault_kept.md"))); });
       },
       [](const fs::path& home) { return slurp(notes_dir(home) / "vault_kept.md") == kNewNote; }},
      {"a note saved under a new title", "Failed to ",
       [](const fs::path& home) {
         fs::create_directories(notes_dir(home));
         std::ofstream(notes_dir(home) / "vault_before.md") << kOldNote;
         return std::function<std::string()>(
             [] { return reply_error(harness->call("write_note", note_args("after", "vault_before.md"))); });
       },
       [](const fs::path& home) { return slurp(notes_dir(home) / "vault_after.md") == kNewNote; }},
      {"the vault after add_secret", "Failed to ",
       [](const fs::path&) {
         harness = std::make_shared<test::Harness>();
         const std::string pw = Json{{"password", std::string(kPassword)}}.dump();
         // An empty std::function tells the test that the former state could not be built; its
         // ASSERT_TRUE on the save then stops there instead of blaming the fault.
         if (!reply_error(harness->call("initialize_vault", pw)).empty()) return std::function<std::string()>();
         if (!reply_error(harness->call("add_secret", R"({"name":"first","path":"","value":"one"})")).empty())
           return std::function<std::string()>();
         return std::function<std::string()>(
             [] { return reply_error(harness->call("add_secret", R"({"name":"second","path":"","value":"two"})")); });
       },
       [](const fs::path& home) {
         // Reads the vault back from disk and decrypts it, so the session's memory cannot hide a
         // bad file. An error at one step carries through to the end, and more than two items are
         // accepted because the test runs the same save twice.
         auto packet = base::read_file_bytes(home / "tovrin-quobe" / "vault.enc");
         auto plain = packet ? crypto::decrypt_vault(*packet, kPassword) : make_error("unreadable");
         auto items = plain ? parse_secrets(*plain) : make_error("undecryptable");
         return items && items->size() >= 2 && (*items)[1].value == "two";
       }},
      {"the vault configuration", "Failed to write vault config: ",
       [](const fs::path& home) {
         const fs::path dir = home / "tovrin-quobe";
         fs::create_directories(dir);
         if (!biometrics::set_master_password(dir, "the former password")) return std::function<std::string()>();
         return std::function<std::string()>([dir] {
           Status s = biometrics::set_master_password(dir, "the new password");
           return s ? std::string() : s.error();
         });
       },
       [](const fs::path& home) {
         auto ok = biometrics::verify_master_password(home / "tovrin-quobe", "the new password");
         return ok && *ok;
       }},
      {"the settings store", "Failed to save settings: ",
       [](const fs::path& home) {
         auto store = std::make_shared<settings_store::SettingsStore>();
         auto opened = settings_store::open_store(home / "settings" / "settings.json");
         if (!opened || !opened->set("tovrin-theme", "light")) return std::function<std::string()>();
         *store = std::move(*opened);
         return std::function<std::string()>([store] {
           Status s = store->set("tovrin-theme", std::string(5000, 'd'));
           // A failed set must also leave the value in memory at "light", even when it was the
           // directory sync that failed. If it does not, the text returned here lacks the expected
           // prefix and the test fails on it.
           if (!s && store->get("tovrin-theme") != Json("light")) return "the store forgot its value: " + s.error();
           return s ? std::string() : s.error();
         });
       },
       [](const fs::path& home) {
         // With exceptions off, a cut-off file parses to a discarded value, which is not an
         // object, so the answer is false.
         Json j = Json::parse(slurp(home / "settings" / "settings.json"), nullptr, false);
         return j.is_object() && j["tovrin-theme"] == std::string(5000, 'd');
       }},
  };
}

struct FaultCase {
  const char* name;
  test::Step step;
  int err;
  // Chooses the check after a failure: false demands an unchanged tree, true demands the complete
  // new contents, since the rename has already taken effect.
  bool after_rename;
};

const FaultCase kFaults[] = {
    {"disk full at the first write", test::Step::Write, ENOSPC, false},
    {"I/O error after part of the file was written", test::Step::PartialWrite, EIO, false},
    {"fsync of the file fails", test::Step::FileSync, EIO, false},
    {"rename fails", test::Step::Rename, EIO, false},
    {"fsync of the directory fails after the rename", test::Step::DirSync, EIO, true},
};

// One test per failing step, each run against every store.
class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

// The former state is prepared before the fault is armed, because some stores prepare by saving
// through the same file operations. The save then runs once with the fault and once without, so it
// must also work again after failing.
TEST_P(FaultInjection, EveryStoreKeepsItsFormerFileLeavesNoTemporaryAndReportsTheSystemsText) {
  const FaultCase& c = GetParam();
  for (const Store& store : stores()) {
    SCOPED_TRACE(std::string(store.name) + ", " + c.name);
    test::TempDataHome home;
    const fs::path root = home.home.path;
    auto save = store.prepare(root);
    ASSERT_TRUE(save) << "preparing the former state failed";
    const auto before = snapshot(root);

    std::string error;
    {
      // Ends before the second save, as its destructor restores the normal file operations. The
      // hit count guards against a save that goes round the replaced operations and so meets no
      // fault.
      test::FailStep fault(c.step, c.err);
      error = save();
      EXPECT_GE(fault.hits(), 1) << "the fault never fired";
    }
    ASSERT_FALSE(error.empty()) << "the save reported success";
    EXPECT_TRUE(error.starts_with(store.error_prefix)) << error;
    EXPECT_TRUE(error.ends_with(std::strerror(c.err))) << error;
    EXPECT_FALSE(has_temporary(root)) << "a temporary file was left behind";
    if (c.after_rename) {
      EXPECT_TRUE(store.holds_new(root)) << "the renamed file is not whole";
    } else {
      EXPECT_EQ(snapshot(root), before) << "a file changed although the save failed";
    }

    EXPECT_EQ(save(), "") << "the same save without the fault";
    EXPECT_TRUE(store.holds_new(root));
    EXPECT_FALSE(has_temporary(root));
  }
}

// GoogleTest accepts just letters, digits and underscores in these names and wants them distinct,
// so the step is used instead of the sentence in FaultCase::name.
std::string step_name(const ::testing::TestParamInfo<FaultCase>& param) {
  switch (param.param.step) {
    case test::Step::Write:
      return "Write";
    case test::Step::PartialWrite:
      return "PartialWrite";
    case test::Step::FileSync:
      return "FileSync";
    case test::Step::Rename:
      return "Rename";
    case test::Step::DirSync:
      return "DirSync";
    case test::Step::None:
      break;
  }
  return "None";
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultInjection, ::testing::ValuesIn(kFaults), step_name);

}  // namespace
}  // namespace quobe
