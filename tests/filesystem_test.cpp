/*
 * Exercises note storage on a real directory tree: finding and migrating the data directory,
 * naming, saving, listing, reading, deleting and archiving notes. Most tests use a fixture that
 * points HOME and XDG_DATA_HOME into a temporary tree, where the functions under test find their
 * paths, and then read the files back. Faults and other programs' writes enter through replaceable
 * file operations, and some tests send JSON commands through the dispatcher. Environment, umask,
 * log sinks and file operations belong to the whole process, so the helpers change them for one
 * scope and restore them; tests in one process must not overlap.
 */
#include "filesystem/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/clock.hpp"
#include "fake_app.hpp"
#include "fault_ops.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

namespace fs = std::filesystem;
using namespace filesystem;
using test::FailStep;
using test::Step;

constexpr std::uint64_t kNow = 1'750'000'000;  // a fixed "now" for archiving runs

// Sets (or unsets, for nullopt) an environment variable and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once the variable is set again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  // Changes the current value and leaves `old_` as the constructor found it, so a test may call
  // this repeatedly and the destructor still restores the first value. An empty string sets an
  // empty variable, which is not the same as nullopt.
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a pointer, not a copy, so the name must outlive the object; the callers here pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh HOME and XDG_DATA_HOME under a temporary directory, restored and removed afterwards.
class DataHome : public ::testing::Test {
 protected:
  // Creates the home directory but not the data directory, so that tests can watch the code under
  // test create it and check the mode it gets.
  DataHome()
      : root_(make_root()), home_("HOME", (root_ / "home").string()), xdg_("XDG_DATA_HOME", (root_ / "data").string()) {
    fs::create_directories(root_ / "home");
  }
  // The error_code form keeps a failed removal from throwing out of a destructor. The body runs
  // before the members are destroyed, so the tree is gone before the two variables get their old
  // values back.
  ~DataHome() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // mkdtemp writes the unique name over the six X's in place, hence the mutable buffer from
  // data(). An empty TMPDIR is treated like an unset one and falls back to /tmp.
  static fs::path make_root() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quobe-fs-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  // Spelled out here instead of asking get_quobe_dir(), so a wrong path from the code under test
  // shows up, and so that naming the directory does not create it.
  fs::path data_dir() const { return root_ / "data" / "tovrin-quobe"; }
  fs::path notes() const { return data_dir() / "notes"; }
  fs::path archive() const { return data_dir() / "archive"; }

  // Every name in a directory, hidden ones included.
  static std::set<std::string> names_in(const fs::path& dir) {
    // Does not descend into subdirectories. Comparing the whole set also proves that no temporary
    // file or unexpected note is left beside the expected ones.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  // Must stay the first member: the initializers of `home_` and `xdg_` build their values from it,
  // and members are initialized in the order they are declared.
  fs::path root_;
  EnvVar home_;
  EnvVar xdg_;
};

// Truncates an existing file and writes into it, so the file keeps its inode and mode. Newly
// created files and parent directories get modes that follow the umask.
void put(const fs::path& p, std::string_view body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

// A missing or empty file gives an empty string. Inserting an empty buffer sets the fail bit on
// `s`, but str() still returns what was collected.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns void because ASSERT macros need that; a failure leaves this helper, not the calling
// test. Negative seconds mean a time before 1970, and for a symbolic link the time of the link
// itself is set.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Sets the process umask for one scope.
class Umask {
 public:
  // umask() returns the former mask while setting the new one, so a single call both saves and
  // changes it.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// File permissions apply to this thread for one scope, also when the tests run as root:
// the capabilities that override them leave its effective set (they stay permitted, so the
// destructor can take them back).
class FilePermissionsApply {
 public:
  // Both capabilities have numbers below 32, so clearing bits in the first of the two words is
  // enough. For an ordinary user the bits are already clear and the set stays as it was.
  FilePermissionsApply() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~FilePermissionsApply() { ::syscall(SYS_capset, &header_, saved_); }
  FilePermissionsApply(const FilePermissionsApply&) = delete;
  FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

 private:
  // Pid 0 means the calling thread, so file access from other threads would not be affected.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface splits the 64-bit capability sets into two 32-bit halves, hence two
  // entries.
  __user_cap_data_struct saved_[2] = {};
};

fs::perms mode_of(const fs::path& p) {
  return fs::status(p).permissions();
}

// Collects what the filesystem module logs while it lives.
class LogCapture {
 public:
  // The sink keeps a reference to `out_`, so `out_` is declared before it and outlives it. The
  // logger shares ownership of the sink, which is why the destructor has to take it out of the
  // logger's list.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    logging::get("filesystem").sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logging::get("filesystem").sinks();
    // Compares the shared pointers, so this capture's own sink goes and the logger's other sinks
    // stay. spdlog does not lock this list, so no other thread may be logging to this logger
    // meanwhile.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// ---- data directories --------------------------------------------------------------------

TEST_F(DataHome, DataHomeComesFromAnAbsoluteXdgValueOtherwiseFromHome) {
  const fs::path from_home = root_ / "home" / ".local" / "share" / "tovrin-quobe";
  const std::string abs = (root_ / "xdg").string();
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // The absolute value is tried first and the unset variable last. A relative or an empty
  // XDG_DATA_HOME must count as not set, as the XDG rules demand, so three of the four rows fall
  // back to HOME.
  const Case cases[] = {
      {abs, abs + "/tovrin-quobe"}, {"relative/dir", from_home}, {"", from_home}, {std::nullopt, from_home}};
  for (const auto& c : cases) {
    xdg_.set(c.xdg);
    EXPECT_EQ(get_quobe_dir(), c.expected) << c.xdg.value_or("(unset)");
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  // The last row left XDG_DATA_HOME unset, so the notes directory has to follow HOME as well.
  EXPECT_EQ(get_notes_dir(), from_home / "notes");
  EXPECT_TRUE(fs::is_directory(from_home / "notes"));
}

// Listing creates the notes directory and leaves the archive alone; the archive appears with the
// first archiving run, even though that run finds nothing to move.
TEST_F(DataHome, SubdirectoriesAreCreatedByTheirFirstUse) {
  EXPECT_TRUE(list_notes());
  EXPECT_TRUE(fs::is_directory(notes()));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_TRUE(archive_stale_ephemeral_notes(kNow));
  EXPECT_TRUE(fs::is_directory(archive()));
}

// The legacy tree is moved while the new data directory does not exist yet. Once it exists, a
// legacy tree that turns up again is left where it is and not merged, and neither call may log a
// warning.
TEST_F(DataHome, LegacyDirectoryIsMovedOnceAndThenIgnored) {
  const fs::path legacy = root_ / "home" / ".zerizu" / "riruderivov" / "scratch" / "quobe_data";
  put(legacy / "notes" / "vault_a.md", "a");
  put(legacy / "archive" / "temp_b.md", "b");
  put(legacy / "vault.enc", "v");
  LogCapture log;

  EXPECT_EQ(get_quobe_dir(), data_dir());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(slurp(data_dir() / "notes" / "vault_a.md"), "a");
  EXPECT_EQ(slurp(data_dir() / "archive" / "temp_b.md"), "b");
  EXPECT_EQ(slurp(data_dir() / "vault.enc"), "v");

  put(legacy / "notes" / "vault_late.md", "late");
  EXPECT_EQ(get_quobe_dir(), data_dir());
  EXPECT_EQ(slurp(legacy / "notes" / "vault_late.md"), "late");
  EXPECT_FALSE(fs::exists(data_dir() / "notes" / "vault_late.md"));
  EXPECT_EQ(log.text(), "");
}

// While the move fails, the legacy directory itself is returned, so the notes stay reachable at
// their old place. The failure is not remembered: each call tries again, which the last lines show
// by migrating successfully.
TEST_F(DataHome, FailedMigrationReturnsTheLegacyDirectoryWarnsAndIsRetried) {
  const fs::path legacy = root_ / "home" / ".zerizu" / "riruderivov" / "scratch" / "quobe_data";
  put(legacy / "notes" / "vault_a.md", "a");
  {
    // The target's parent cannot be created: a file stands in its way.
    put(root_ / "blocker", "");
    // Hides the fixture's value for this block. Its destructor brings back the usable path, which
    // the final, successful migration depends on.
    EnvVar xdg("XDG_DATA_HOME", (root_ / "blocker" / "data").string());
    LogCapture log;
    EXPECT_EQ(get_quobe_dir(), legacy);
    EXPECT_NE(log.text().find("legacy data migration failed: Not a directory"), std::string::npos) << log.text();
    EXPECT_EQ(get_notes_dir(), legacy / "notes");
  }
  {
    // The rename itself fails: a directory cannot move into itself.
    EnvVar xdg("XDG_DATA_HOME", (legacy / "inner").string());
    LogCapture log;
    EXPECT_EQ(get_quobe_dir(), legacy);
    // The kernel refuses to rename a directory into its own subtree with EINVAL, worded "Invalid
    // argument". The message also names the full target, unlike the first case, where the failure
    // came before the rename.
    const std::string expected = "legacy data migration failed: Could not move legacy data dir to " +
                                 (legacy / "inner" / "tovrin-quobe").string() + ": Invalid argument";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  }
  // With the obstacle gone the next call migrates.
  EXPECT_EQ(get_quobe_dir(), data_dir());
  EXPECT_EQ(slurp(data_dir() / "notes" / "vault_a.md"), "a");
  EXPECT_FALSE(fs::exists(legacy));
}

// Existence alone decides here, not the type. The path getters still return their paths without a
// warning, and the trouble comes out at the first operation that needs a real directory, with that
// operation's own prefix before the system's text.
TEST_F(DataHome, AFileAtTheTargetCountsAsTheDataDirectory) {
  put(data_dir(), "not a directory");
  LogCapture log;
  EXPECT_EQ(get_quobe_dir(), data_dir());
  EXPECT_EQ(get_notes_dir(), notes());
  EXPECT_EQ(log.text(), "") << "creating notes inside it fails silently";
  auto listed = list_notes();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Failed to read notes directory: Not a directory");
  auto archived = archive_stale_ephemeral_notes(kNow);
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error(), "Failed to read notes directory for archive: Not a directory");
  auto written = write_note("t", "x", true, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create note: Not a directory");
}

TEST_F(DataHome, DataDirectoryCreationFailureIsAWarningAndThePathIsStillReturned) {
  put(root_ / "blocker", "");
  xdg_.set((root_ / "blocker").string());
  LogCapture log;
  // There is no legacy tree to fall back on, so the path is returned although it does not exist. A
  // later read or write through it has to report its own error.
  EXPECT_EQ(get_quobe_dir(), root_ / "blocker" / "tovrin-quobe");
  EXPECT_NE(log.text().find("failed to create data directory: Not a directory"), std::string::npos) << log.text();
}

// ---- names ----------------------------------------------------------------------------------

TEST(NoteNames, TitlePartKeepsLettersAndNumbersOfAnyScript) {
  struct Case {
    std::string_view title, part;
  };
  // Letters and numbers of Unicode, `-` and `_` stay; another character becomes one `_`. In the
  // row with "Привет, мир" the comma and the space are replaced separately, which gives two
  // underscores in a row.
  const Case cases[] = {
      {"Shopping list", "Shopping_list"},
      {"a/b.c", "a_b_c"},
      {"Résumé 2", "Résumé_2"},
      {"   ", "___"},
      {"a-b_c", "a-b_c"},
      {"..", "__"},
      {"Привет, мир", "Привет__мир"},
      {"日本語", "日本語"},
      {"हिंदी", "हिंदी"},        // combining vowel signs are alphabetic
      {"e\u0301", "e_"},       // a combining accent is not
      {"Ⅻ ² ½ ٣", "Ⅻ_²_½_٣"},  // letter numbers, other numbers, Arabic-Indic digit
      {"a😀b\tc", "a_b_c"},     // one `_` per character, whatever its length
      {"a\xff\xfe"
       "b",
       "a__b"},             // each ill-formed byte is one character
      {"x\xe2\x82", "x_"},  // a truncated sequence counts once
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_part(c.title), c.part) << c.title;
}

TEST(NoteNames, ValidationChecksInOrder) {
  struct Case {
    std::string_view name;
    const char* error;  // nullptr: valid
  };
  // Rows with two faults fix the order of the checks: "../x.txt" has a bad path and a wrong
  // extension, and the path is what gets reported. Two dots are refused anywhere in the name, even
  // in "a..b.md". The explicit length 6 is needed because a plain literal would end at its NUL.
  const Case cases[] = {
      {"", "Filename cannot be empty"},
      {"a/b.md", "Invalid filename"},
      {"/abs.md", "Invalid filename"},
      {"a\\b.md", "Invalid filename"},
      {"..md", "Invalid filename"},
      {"a..b.md", "Invalid filename"},
      {"../x.txt", "Invalid filename"},
      {std::string_view("a\0b.md", 6), "Invalid filename"},
      {"a.txt", "Note files must be .md"},
      {"a.MD", "Note files must be .md"},
      {"a.md ", "Note files must be .md"},
      {".md", nullptr},
      {"temp_x.md", nullptr},
      {"plain.md", nullptr},
  };
  for (const auto& c : cases) {
    Status s = validate_note_filename(c.name);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error(), c.error) << c.name;
    }
  }
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(DataHome, DraftsGetTheMarkerOnceAndSavedNotesKeepContentUnchanged) {
  // The answer keeps the title as given, "My note", while the file name carries the replaced form.
  // The content returned is what went to disk, marker included, so the caller can go on from
  // exactly those bytes.
  auto draft = write_note("My note", "x", true, std::nullopt);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->filename, "temp_My_note.md");
  EXPECT_EQ(draft->title, "My note");
  EXPECT_EQ(draft->content, "<!-- ephemeral -->\nx");
  EXPECT_TRUE(draft->is_ephemeral);
  // Two seconds of tolerance cover a clock tick between the write and the check. The casts to
  // double come first because subtracting unsigned times could wrap round.
  EXPECT_NEAR(static_cast<double>(draft->last_modified), static_cast<double>(base::unix_seconds()), 2);
  EXPECT_EQ(slurp(notes() / "temp_My_note.md"), "<!-- ephemeral -->\nx");

  // A marker anywhere in the text is enough; no second one is put in front.
  auto marked = write_note("m", "a <!-- ephemeral --> b", true, std::nullopt);
  ASSERT_TRUE(marked);
  EXPECT_EQ(slurp(notes() / "temp_m.md"), "a <!-- ephemeral --> b");

  auto saved = write_note("s", "<!-- ephemeral -->\nkept", false, std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->filename, "vault_s.md");
  EXPECT_FALSE(saved->is_ephemeral);
  EXPECT_EQ(slurp(notes() / "vault_s.md"), "<!-- ephemeral -->\nkept");
  // The answer to a write follows the flag it was given, but a listing looks at the text. The same
  // note is therefore not ephemeral in the first and ephemeral in the second.
  auto listed = list_notes();
  ASSERT_TRUE(listed);
  auto it = std::find_if(listed->begin(), listed->end(), [](const Note& n) { return n.filename == "vault_s.md"; });
  ASSERT_NE(it, listed->end());
  EXPECT_TRUE(it->is_ephemeral) << "a marker in a saved note's body still marks it";
}

// A listed title is derived from the file name, so "My note" comes back as "My_note". As `_` maps
// to itself, saving under that title leads to the same file, and naming it as the previous file
// keeps a clash suffix away.
TEST_F(DataHome, SavingAgainUnderTheListedTitleReplacesTheSameFile) {
  ASSERT_TRUE(write_note("My note", "one", true, std::nullopt));
  auto listed = list_notes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "My_note");
  auto again = write_note((*listed)[0].title, "two", true, "temp_My_note.md");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename, "temp_My_note.md");
  EXPECT_EQ(slurp(notes() / "temp_My_note.md"), "<!-- ephemeral -->\ntwo");
  EXPECT_EQ(names_in(notes()), std::set<std::string>{"temp_My_note.md"});
}

TEST_F(DataHome, TitlesAreCheckedBeforeAnyFileIsTouched) {
  struct Case {
    std::string title;
    std::string error;
  };
  const Case cases[] = {
      {"", "Note title cannot be empty"},
      {std::string("a\0b", 3), "Invalid filename"},
  };
  // An existing previous note is passed along to show that a refused save does not remove it.
  put(notes() / "vault_prev.md", "prev");
  for (const auto& c : cases) {
    auto r = write_note(c.title, "body", false, "vault_prev.md");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(names_in(notes()), std::set<std::string>{"vault_prev.md"}) << "no new file, no temporary file";
  EXPECT_EQ(slurp(notes() / "vault_prev.md"), "prev");

  // Spaces are a valid title: three of them become "___", and after the prefix "temp_" the name
  // has four underscores in a row.
  auto spaces = write_note("   ", "", true, std::nullopt);
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->filename, "temp____.md");
}

// Draft and saved state are part of the file name, so promoting a note moves it from `temp_A.md`
// to `vault_A.md` just as a new title would. The former file goes away after the new one has been
// written.
TEST_F(DataHome, PromotionAndRenameWriteTheNewFileThenRemoveTheOld) {
  ASSERT_TRUE(write_note("A", "draft", true, std::nullopt));
  auto promoted = write_note("A", "<!-- ephemeral -->\ndraft", false, "temp_A.md");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->filename, "vault_A.md");
  EXPECT_EQ(names_in(notes()), std::set<std::string>{"vault_A.md"});

  auto renamed = write_note("B", "body", false, "vault_A.md");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(names_in(notes()), std::set<std::string>{"vault_B.md"});

  // A previous name outside the directory is ignored, and so is one that names nothing.
  put(data_dir() / "x.md", "outside");
  ASSERT_TRUE(write_note("C", "c", false, "../x.md"));
  ASSERT_TRUE(write_note("D", "d", false, "missing.md"));
  EXPECT_EQ(slurp(data_dir() / "x.md"), "outside");
  EXPECT_EQ(names_in(notes()), (std::set<std::string>{"vault_B.md", "vault_C.md", "vault_D.md"}));
}

// With `vault_A.md` present the search goes on to `_2`, then `_3`. The promoted draft finds those
// three taken and becomes `_4`. A title whose previous file is already a suffixed form of it stays
// in that file.
TEST_F(DataHome, NameClashesTakeTheFirstFreeSuffixAndNeverOverwrite) {
  put(notes() / "vault_A.md", "first");
  auto second = write_note("A", "second", false, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename, "vault_A_2.md");
  auto third = write_note("A", "third", false, std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->filename, "vault_A_3.md");

  // Saving the suffixed note again keeps its name instead of moving on to the next free one.
  auto resaved = write_note("A", "second, edited", false, "vault_A_2.md");
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->filename, "vault_A_2.md");

  // A draft promoted over an existing saved note of the same title.
  ASSERT_TRUE(write_note("A", "draft", true, std::nullopt));
  auto promoted = write_note("A", "draft", false, "temp_A.md");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->filename, "vault_A_4.md");

  EXPECT_EQ(slurp(notes() / "vault_A.md"), "first");
  EXPECT_EQ(slurp(notes() / "vault_A_2.md"), "second, edited");
  EXPECT_EQ(slurp(notes() / "vault_A_3.md"), "third");
  EXPECT_EQ(slurp(notes() / "vault_A_4.md"), "draft");
  EXPECT_EQ(names_in(notes()), (std::set<std::string>{"vault_A.md", "vault_A_2.md", "vault_A_3.md", "vault_A_4.md"}));
}

TEST_F(DataHome, CreatedDirectoriesAndNewNotesArePrivateAndExistingOnesKeepTheirMode) {
  // Fixes the mask so the expected modes do not depend on who runs the tests. An ancestor gets
  // 0777 less 022, which is 0755, while the app's own directories must be 0700 and a new note 0600
  // whatever the mask allows.
  Umask umask(022);
  ASSERT_TRUE(list_notes());
  ASSERT_TRUE(archive_stale_ephemeral_notes(kNow));
  ASSERT_TRUE(write_note("n", "x", false, std::nullopt));
  const std::pair<fs::path, fs::perms> created[] = {
      {data_dir(), fs::perms(0700)},     {notes(), fs::perms(0700)},
      {archive(), fs::perms(0700)},      {notes() / "vault_n.md", fs::perms(0600)},
      {root_ / "data", fs::perms(0755)},  // an ancestor the app had to create follows the umask
  };
  for (const auto& [path, mode] : created) EXPECT_EQ(mode_of(path), mode) << path;

  // What exists already keeps its mode: a replaced note, a renamed or promoted one, and the
  // directories themselves.
  for (const fs::path& dir : {data_dir(), notes(), archive()}) fs::permissions(dir, fs::perms(0755));
  put(notes() / "temp_shared.md", "x");
  // Since a save replaces the file, the old mode has to be carried over on purpose. 0666 proves
  // it: merely creating a file under the mask 022 would give at most 0644.
  for (int mode : {0644, 0666, 0600}) {
    fs::permissions(notes() / "temp_shared.md", static_cast<fs::perms>(mode));
    ASSERT_TRUE(write_note("shared", "y", true, "temp_shared.md"));
    EXPECT_EQ(mode_of(notes() / "temp_shared.md"), fs::perms(mode)) << std::oct << mode;
  }
  // The mode follows the note through a promotion and then a rename. Each step makes a file under
  // a new name, which would be 0600 if it counted as a new note.
  fs::permissions(notes() / "temp_shared.md", fs::perms(0644));
  ASSERT_TRUE(write_note("shared", "y", false, "temp_shared.md"));
  EXPECT_EQ(mode_of(notes() / "vault_shared.md"), fs::perms(0644)) << "promoted";
  ASSERT_TRUE(write_note("renamed", "y", false, "vault_shared.md"));
  EXPECT_EQ(mode_of(notes() / "vault_renamed.md"), fs::perms(0644)) << "renamed";
  // Using the directories again must not tighten the 0755 that was set on them above.
  ASSERT_TRUE(list_notes());
  ASSERT_TRUE(archive_stale_ephemeral_notes(kNow));
  for (const fs::path& dir : {data_dir(), notes(), archive()}) EXPECT_EQ(mode_of(dir), fs::perms(0755)) << dir;
}

TEST_F(DataHome, AFailedWriteKeepsTheFormerContentAndLeavesNoTemporaryFile) {
  struct Case {
    const char* step;
    Step fault;
    int err;
    // The prefix tells how far the save got: a failed write or fsync speaks of the note content, a
    // failed rename of creating the note.
    const char* error;
  };
  const Case cases[] = {
      {"write", Step::PartialWrite, ENOSPC, "Failed to write note content: No space left on device"},
      {"fsync", Step::FileSync, EIO, "Failed to write note content: Input/output error"},
      {"rename", Step::Rename, EIO, "Failed to create note: Input/output error"},
  };
  const std::string old_body = std::string(5000, 'o');
  put(notes() / "vault_keep.md", old_body);
  put(notes() / "vault_old_name.md", "renamed away");
  for (const auto& c : cases) {
    // Declared outside the block so the results outlive the fault, and started as errors because
    // they need a value before the saves run.
    Result<Note> replaced = make_error("not run"), renamed = make_error("not run");
    {
      FailStep fault(c.fault, c.err);
      replaced = write_note("keep", std::string(6000, 'n'), false, "vault_keep.md");
      // In the write case this save fails at once: the earlier save has used up the one partial
      // write that the fault allows, and a one-byte write is not split anyway.
      renamed = write_note("new name", "n", false, "vault_old_name.md");
    }
    ASSERT_FALSE(replaced) << c.step;
    EXPECT_EQ(replaced.error(), c.error) << c.step;
    ASSERT_FALSE(renamed) << c.step;
    EXPECT_EQ(slurp(notes() / "vault_keep.md"), old_body) << c.step;
    EXPECT_EQ(names_in(notes()), (std::set<std::string>{"vault_keep.md", "vault_old_name.md"})) << c.step;
  }

  // A failed directory sync reports an error even though the file is in place; the former
  // file is then kept as well.
  Result<Note> r = make_error("not run");
  {
    FailStep fault(Step::DirSync, EIO);
    // The new file is already under its name when the directory sync fails. Keeping the former
    // file means a crash at this point can leave the note twice, but not lose it.
    r = write_note("new name", "n", false, "vault_old_name.md");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write note content: Input/output error");
  EXPECT_TRUE(fs::exists(notes() / "vault_old_name.md"));
}

// ---- listing, reading, deleting ------------------------------------------------------------

TEST_F(DataHome, ListingTakesEveryMdFileAndNothingElse) {
  put(notes() / "plain.md", "p");
  put(notes() / "temp_temp_x.md", "no marker");
  put(notes() / "vault_v.md", "v");
  put(notes() / "..md", "dots");
  // None of these is a note: the extension must be lower-case, a bare ".md" has no name before it,
  // and a draft prefix does not make up for another extension.
  for (const char* skipped : {"x.MD", "x.txt", ".md", "temp_notes.txt", ".quobe-1-1.tmp"}) put(notes() / skipped, "s");
  fs::create_directories(notes() / "dir.md");
  put(notes() / "bad.md", "\xff\xfe ok?");
  // A file name need not be UTF-8, but the JSON answer must be. The byte 0xE9 is shown as the
  // replacement character, three bytes long, in both the file name and the title.
  put(notes() / "caf\xe9.md", "latin-1 name");
  fs::create_symlink(root_ / "nowhere.md", notes() / "dangling.md");

  auto listed = list_notes();
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, Note> by_name;
  for (auto& n : *listed) by_name[n.filename] = n;
  ASSERT_EQ(by_name.size(), 6u);
  struct Expect {
    const char* filename;
    const char* title;
    const char* content;
    bool ephemeral;
  };
  // One prefix is taken off for the title, so `temp_temp_x.md` becomes "temp_x". That prefix alone
  // makes it a draft, though its text has no marker. Text that is not UTF-8 is listed with empty
  // content.
  const Expect expected[] = {
      {"plain.md", "plain", "p", false}, {"temp_temp_x.md", "temp_x", "no marker", true},
      {"vault_v.md", "v", "v", false},   {"..md", ".", "dots", false},
      {"bad.md", "bad", "", false},      {"caf\xef\xbf\xbd.md", "caf\xef\xbf\xbd", "latin-1 name", false},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(by_name.count(e.filename)) << e.filename;
    const Note& n = by_name[e.filename];
    EXPECT_EQ(n.title, e.title) << e.filename;
    EXPECT_EQ(n.content, e.content) << e.filename;
    EXPECT_EQ(n.is_ephemeral, e.ephemeral) << e.filename;
  }
}

TEST_F(DataHome, NotesTheAppCannotShowAreListedWithTheReasonAndNeverReplaced) {
  struct Case {
    const char* filename;
    std::string body;
    fs::perms mode;
    const char* why;
  };
  const Case cases[] = {
      // 36 bytes of Latin-1: "Déjà vu: café, crème brûlée, naïve." and a line feed.
      {"vault_Latin.md",
       "D\xe9j\xe0 vu: caf\xe9, cr\xe8me br\xfbl\xe9"
       "e, na\xefve.\n",
       fs::perms(0644), "not UTF-8 text"},
      {"temp_big.md", std::string(kMaxShownBytes + 1, 'a'), fs::perms(0644), "larger than 8 MiB"},
      // Its marker is not read, so only its name could make it a draft.
      {"vault_locked.md", "<!-- ephemeral -->\nprivate", fs::perms::none, "cannot be read: Permission denied"},
  };
  // Guards the literal above. A hex escape swallows the hex digits after it, so the string is
  // split between \xe9 and the letter e; joined up, the two would be read as one escape.
  ASSERT_EQ(cases[0].body.size(), 36u);
  for (const auto& c : cases) {
    put(notes() / c.filename, c.body);
    fs::permissions(notes() / c.filename, c.mode);
  }
  // Exactly at the limit, while `temp_big.md` is one byte over it; the pair pins down on which
  // side of the comparison the limit lies.
  put(notes() / "vault_limit.md", std::string(kMaxShownBytes, 'b'));
  const std::set<std::string> names = names_in(notes());
  test::Harness h;
  {
    // Without this a run as root could read the file with no permission bits, and the "cannot be
    // read" row would have nothing to show.
    FilePermissionsApply permissions;
    auto listed = list_notes();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 4u);
    for (const auto& n : *listed) {
      if (n.filename == "vault_limit.md") {
        EXPECT_EQ(n.not_shown_reason, "");
        EXPECT_EQ(n.content.size(), kMaxShownBytes) << "a note of exactly 8 MiB is shown";
      }
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.filename);
      auto n = std::find_if(listed->begin(), listed->end(), [&](const Note& x) { return x.filename == c.filename; });
      ASSERT_NE(n, listed->end());
      EXPECT_EQ(n->not_shown_reason, std::string("Not shown: ") + c.why);
      EXPECT_EQ(n->content, "");
      EXPECT_EQ(n->is_ephemeral, std::string_view(c.filename).starts_with("temp_"));

      // Saving it, renaming it, promoting or demoting it: each would put the page's text in
      // its place, so each is refused before anything is written.
      const std::string refused = std::string("Cannot replace a note that is not shown: ") + c.why;
      for (bool draft : {true, false}) {
        for (const char* title : {"Latin", "big", "locked", "other title"}) {
          auto w = write_note(title, "", draft, c.filename);
          ASSERT_FALSE(w) << title << draft;
          EXPECT_EQ(w.error(), refused);
        }
      }
      EXPECT_FALSE(read_note(c.filename));
    }
    auto json = h.call("list_notes");
    ASSERT_TRUE(json && json->ok);
    for (const auto& n : Json::parse(json->body)) {
      EXPECT_EQ(n["not_shown"], n["filename"] != "vault_limit.md") << n["filename"];
      if (n["filename"] == "vault_Latin.md") {
        EXPECT_EQ(n["not_shown_reason"], "Not shown: not UTF-8 text");
      }
    }
  }
  EXPECT_EQ(names_in(notes()), names) << "no file written, none renamed away, no temporary file left";
  for (const auto& c : cases) EXPECT_EQ(slurp(notes() / c.filename), c.body) << c.filename;
}

TEST_F(DataHome, LinksLeadingOutOfTheNotesDirectoryAreNotListed) {
  // The same notes, once in a plain notes directory and once where the notes directory is a
  // link into another folder (a synced one, say): links are judged by where they really lead.
  for (bool linked_dir : {false, true}) {
    SCOPED_TRACE(linked_dir ? "notes directory is a link" : "plain notes directory");
    // Both trees are removed so that the second pass does not find the directories and links of
    // the first.
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "synced");
    // The files are created at the real place. In the linked pass `notes()` is a link to it, so
    // "../secret.txt" leads beside the synced folder and not beside the link.
    const fs::path real = linked_dir ? root_ / "synced" / "notes" : notes();
    fs::create_directories(real / "sub");
    if (linked_dir) {
      fs::create_directories(data_dir());
      fs::create_directory_symlink(real, notes());
    }
    put(real.parent_path() / "secret.txt", "beside the notes");
    put(root_ / "outside" / "secret.txt", "far away");
    put(real / "vault_plain.md", "plain");
    put(real / "sub" / "x.md", "in a subfolder");
    // The first two links end inside the notes directory, the second of them in a subfolder, and
    // are listed under the link's name with the target's text. The other three lead out by a
    // relative path, by an absolute path and by way of another link.
    fs::create_symlink("vault_plain.md", real / "vault_inside.md");
    fs::create_symlink("sub/x.md", real / "vault_sub.md");
    fs::create_symlink("../secret.txt", real / "vault_link.md");
    fs::create_symlink(root_ / "outside" / "secret.txt", real / "vault_abs.md");
    fs::create_symlink("vault_link.md", real / "vault_chain.md");

    LogCapture log;
    // Listing twice shows that the warning belongs to each listing and is not given once for the
    // process, hence the counts of 2 below.
    for (int listing = 0; listing < 2; ++listing) {
      auto listed = list_notes();
      ASSERT_TRUE(listed) << listed.error();
      std::map<std::string, std::string> got;
      for (const auto& n : *listed) got[n.filename] = n.content;
      EXPECT_EQ(got,
                (std::map<std::string, std::string>{
                    {"vault_plain.md", "plain"}, {"vault_inside.md", "plain"}, {"vault_sub.md", "in a subfolder"}}));
    }
    // One warning line for each such link in each listing.
    std::istringstream lines(log.text());
    std::map<std::string, int> warned;
    for (std::string line; std::getline(lines, line);) {
      // `vault_plain.md` is a control: a warning that named it would add a key that the expected
      // map does not have.
      for (const char* name : {"vault_link.md", "vault_abs.md", "vault_chain.md", "vault_plain.md"}) {
        if (line.find(name) != std::string::npos) {
          EXPECT_NE(line.find("outside the notes directory"), std::string::npos) << line;
          ++warned[name];
        }
      }
    }
    EXPECT_EQ(warned, (std::map<std::string, int>{{"vault_link.md", 2}, {"vault_abs.md", 2}, {"vault_chain.md", 2}}));
    EXPECT_EQ(slurp(real.parent_path() / "secret.txt"), "beside the notes");
  }
}

TEST_F(DataHome, TitlesTooLongForAFileNameAreCutToFitWithRoomForAClashSuffix) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // 255 bytes hold the prefix, the title part, a suffix up to `_100000` and `.md`.
  struct Case {
    std::string title;
    bool draft;
    std::string kept;  // the title the note keeps
  };
  // For a draft 255 - 5 ("temp_") - 7 ("_100000") - 3 (".md") leaves 240 bytes, and for a saved
  // note 239, as "vault_" is one longer. 239 / 3 allows 79 whole three-byte characters. The length
  // counts after replacement, so 240 emoji fit at one `_` each. In the last row 238 letters and
  // the space fill 239 bytes, then the space is dropped.
  const Case cases[] = {
      {std::string(300, 'x'), true, std::string(240, 'x')},
      {repeat("漢", 100), false, repeat("漢", 79)},  // 3 bytes each, never cut inside one
      {repeat("😀", 300), true, repeat("😀", 240)},    // each becomes one `_` in the name
      // Cut after the space: the space goes too, as the page would trim it off the title.
      {std::string(238, 'a') + " " + std::string(20, 'b'), false, std::string(238, 'a')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string expected = (c.draft ? "temp_" : "vault_") + title_part(c.kept) + ".md";
    std::vector<std::string> written;
    // Saving the same title three times forces a suffix onto the shortened name, which works
    // because room for it was kept.
    for (int n = 1; n <= 3; ++n) {
      auto w = write_note(c.title, "body " + std::to_string(n), c.draft, std::nullopt);
      ASSERT_TRUE(w) << w.error();
      EXPECT_EQ(w->title, c.kept);
      written.push_back(w->filename);
    }
    EXPECT_EQ(written[0], expected);
    EXPECT_LE(written[0].size() + std::string_view("_100000").size(), 255u) << written[0];
    // Taking off the last three characters removes ".md", so the suffix lands before the
    // extension.
    EXPECT_EQ(written[1], expected.substr(0, expected.size() - 3) + "_2.md");
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(slurp(notes() / written[n - 1]),
                (c.draft ? "<!-- ephemeral -->\n" : "") + std::string("body ") + std::to_string(n));

    // Saved again under the title it now has, the note stays in its file.
    auto again = write_note(c.kept, "edited", c.draft, written[0]);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->filename, written[0]);
    EXPECT_EQ(again->title, c.kept);
  }
}

TEST_F(DataHome, ListingIsNewestFirstAndStableForEqualSeconds) {
  const std::pair<const char*, std::int64_t> files[] = {{"a.md", 100}, {"b.md", 300}, {"c.md", 300},
                                                        {"d.md", 300}, {"e.md", -5},  {"f.md", 200}};
  for (const auto& [name, t] : files) {
    put(notes() / name, name);
    set_mtime(notes() / name, t);
  }
  // The directory's own order decides among equal times.
  std::vector<std::string> dir_order;
  // The order in which a directory returns its names depends on the file system, so it is read
  // here and cannot be written into the test.
  DIR* d = ::opendir(notes().c_str());
  while (dirent* e = ::readdir(d)) dir_order.emplace_back(e->d_name);
  ::closedir(d);
  std::vector<std::string> tied;
  for (const auto& n : dir_order) {
    if (n == "b.md" || n == "c.md" || n == "d.md") tied.push_back(n);
  }

  auto listed = list_notes();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  std::vector<std::uint64_t> times;
  for (const auto& n : *listed) names.push_back(n.filename), times.push_back(n.last_modified);
  // The three files with time 300 come first in directory order, followed by 200, 100 and -5.
  std::vector<std::string> expected = tied;
  expected.insert(expected.end(), {"f.md", "a.md", "e.md"});
  EXPECT_EQ(names, expected);
  // The time in a note is unsigned, so -5 is reported as 0 and does not wrap to a huge number that
  // would look like the newest note.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{300, 300, 300, 200, 100, 0}));
}

TEST_F(DataHome, ReadAndDeleteRefuseBadNamesMissingFilesAndEscapes) {
  put(root_ / "outside.md", "outside body");
  put(notes() / "inside.md", "inside body");
  fs::create_symlink(root_ / "outside.md", notes() / "link.md");
  fs::create_symlink(root_ / "nowhere.md", notes() / "dangling.md");
  fs::create_directories(notes() / "dir.md");
  put(notes() / "bad.md", "\xc3\x28");

  struct Case {
    std::string name;
    const char* read_error;
    // nullptr means that deleting is not tried for the row: `bad.md` cannot be read as text, and
    // that says nothing about its removal.
    const char* delete_error;
  };
  // The name with the NUL is 14 bytes long and begins with the existing `inside.md`; passed on as
  // a C string it would end there and reach that note. A dangling link counts as a missing note,
  // while a link whose target exists outside the directory is refused as such.
  const Case cases[] = {
      {"", "Filename cannot be empty", "Filename cannot be empty"},
      {"a/b.md", "Invalid filename", "Invalid filename"},
      {"../outside.md", "Invalid filename", "Invalid filename"},
      {std::string("inside.md\0x.md", 14), "Invalid filename", "Invalid filename"},
      {"a.txt", "Note files must be .md", "Note files must be .md"},
      {"zz.md", "Note does not exist: zz.md", "Note does not exist: zz.md"},
      {".md", "Note does not exist: .md", "Note does not exist: .md"},
      {"dangling.md", "Note does not exist: dangling.md", "Note does not exist: dangling.md"},
      {"link.md", "Access denied: path outside notes directory", "Access denied: path outside notes directory"},
      {"dir.md", "Failed to read note: Is a directory", "Failed to delete note: Is a directory"},
      {"bad.md", "Failed to read note: Invalid or incomplete multibyte or wide character", nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_note(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.read_error) << c.name;
    if (c.delete_error != nullptr) {
      Status s = delete_note(c.name);
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error(), c.delete_error) << c.name;
    }
  }
  // Neither reading nor deleting through `link.md` may have touched the link's target.
  EXPECT_EQ(slurp(root_ / "outside.md"), "outside body");

  auto body = read_note("inside.md");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->content, "inside body");
  EXPECT_EQ(body->version, base::content_version("inside body"));

  // A FIFO with no writer must not hang the event loop: it is not listed and reads empty.
  ASSERT_EQ(::mkfifo((notes() / "pipe.md").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so a mistake here would hang the test
  // instead of failing it. Opened without blocking, a FIFO with no writer reads as end of file,
  // hence the empty content.
  auto fifo = read_note("pipe.md");
  ASSERT_TRUE(fifo) << fifo.error();
  EXPECT_EQ(fifo->content, "");
  auto relisted = list_notes();
  ASSERT_TRUE(relisted);
  EXPECT_TRUE(std::none_of(relisted->begin(), relisted->end(), [](const Note& n) { return n.filename == "pipe.md"; }));
  EXPECT_TRUE(delete_note("inside.md"));
  EXPECT_FALSE(fs::exists(notes() / "inside.md"));
}

// ---- archiving ------------------------------------------------------------------------------

TEST_F(DataHome, ArchivingMovesOnlyStaleDraftFiles) {
  struct Case {
    const char* name;
    std::int64_t age;
    bool moved;
  };
  // The age must exceed 172800 seconds, two days of 86400: one second more moves the file, exactly
  // two days leaves it. A time in the future counts as not stale. The `temp_` prefix decides, not
  // the extension or a marker in the text, so `temp_notes.txt` goes and `vault_marked.md` stays.
  const Case cases[] = {
      {"temp_stale.md", 172801, true},  {"temp_edge.md", 172800, false},    {"temp_future.md", -1000, false},
      {"temp_notes.txt", 900000, true}, {"vault_marked.md", 900000, false}, {"plain.md", 900000, false},
      {"temp_.md", 172801, true},       {".quobe-1-1.tmp", 60, false},
  };
  for (const auto& c : cases) {
    put(notes() / c.name, c.name == std::string("vault_marked.md") ? "<!-- ephemeral -->\nx" : "x");
    set_mtime(notes() / c.name, static_cast<std::int64_t>(kNow) - c.age);
  }
  // Has the draft prefix and a time in 1970, yet stays, because directories are not archived.
  fs::create_directories(notes() / "temp_old");
  set_mtime(notes() / "temp_old", 0);

  auto first = archive_stale_ephemeral_notes(kNow);
  ASSERT_TRUE(first) << first.error();
  // The three are `temp_stale.md`, `temp_notes.txt` and `temp_.md`.
  EXPECT_EQ(*first, 3u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(archive() / c.name), c.moved) << c.name;
    EXPECT_EQ(fs::exists(notes() / c.name), !c.moved) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(notes() / "temp_old"));

  auto second = archive_stale_ephemeral_notes(kNow);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 0u);
}

TEST_F(DataHome, ArchivingRemovesTemporaryFilesAbandonedForAnHour) {
  struct Case {
    const char* name;
    std::int64_t age;
    bool kept;
  };
  // A leftover needs both the `.quobe-` prefix and the `.tmp` ending, and more than 3600 seconds
  // of age. The last two rows each have one of the two parts and stay however old they are.
  const Case cases[] = {
      {".quobe-7-1.tmp", 3601, false},  // left by a killed save
      {".quobe-7-2.tmp", 3600, true},   // may still be written
      {".quobe-notes.md", 900000, true},
      {".other.tmp", 900000, true},
  };
  for (const auto& c : cases) {
    put(notes() / c.name, "half a note");
    set_mtime(notes() / c.name, static_cast<std::int64_t>(kNow) - c.age);
  }
  auto moved = archive_stale_ephemeral_notes(kNow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 0u) << "removed leftovers are not archived notes";
  for (const auto& c : cases) EXPECT_EQ(fs::exists(notes() / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_empty(archive()) || !fs::exists(archive()));
}

// Archived files keep their names and contents, and the incoming one takes the next free suffix.
// For `.md` it goes before the extension, giving `temp_a_3.md` after `_2` is found taken; for
// another extension it goes at the very end, as in `temp_notes.txt_2`.
TEST_F(DataHome, ArchivingNeverReplacesAnArchivedFile) {
  put(archive() / "temp_a.md", "archived 1");
  put(archive() / "temp_a_2.md", "archived 2");
  put(archive() / "temp_notes.txt", "archived txt");
  put(notes() / "temp_a.md", "draft");
  put(notes() / "temp_notes.txt", "draft txt");
  set_mtime(notes() / "temp_a.md", 0);
  set_mtime(notes() / "temp_notes.txt", 0);

  auto moved = archive_stale_ephemeral_notes(kNow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(slurp(archive() / "temp_a.md"), "archived 1");
  EXPECT_EQ(slurp(archive() / "temp_a_2.md"), "archived 2");
  EXPECT_EQ(slurp(archive() / "temp_a_3.md"), "draft");
  EXPECT_EQ(slurp(archive() / "temp_notes.txt"), "archived txt");
  EXPECT_EQ(slurp(archive() / "temp_notes.txt_2"), "draft txt");
  EXPECT_TRUE(names_in(notes()).empty());
}

// With a plain file in place of the archive directory the move fails with ENOTDIR. The run reports
// that error instead of a count, and the draft remains where it was.
TEST_F(DataHome, ArchivingReportsAFailedMoveAndLeavesTheDraft) {
  put(data_dir() / "archive", "a file where the archive should be");
  put(notes() / "temp_a.md", "a");
  set_mtime(notes() / "temp_a.md", 0);
  auto r = archive_stale_ephemeral_notes(kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to archive file: Not a directory");
  EXPECT_EQ(slurp(notes() / "temp_a.md"), "a");
}

// ---- through the command boundary -----------------------------------------------------------

using test::Harness;

TEST_F(DataHome, NoteCommandsAnswerThroughTheDispatcher) {
  Harness h;
  auto written = h.call("write_note", R"({"title":"My note","content":"x","isEphemeral":true})");
  ASSERT_TRUE(written && written->ok) << (written ? written->body : "unhandled");
  Json note = Json::parse(written->body);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this relies on Json keeping keys in the order they
  // were added. The literal listing below depends on the same order.
  for (const auto& [k, v] : note.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "title", "content", "is_ephemeral", "last_modified",
                                            "not_shown", "not_shown_reason", "version"}));
  // Computed over the bytes on disk, so the marker that the save put in front is part of it.
  const std::string version = base::content_version("<!-- ephemeral -->\nx");
  EXPECT_EQ(note["version"], version);
  EXPECT_EQ(note["filename"], "temp_My_note.md");
  EXPECT_EQ(note["title"], "My note");
  EXPECT_EQ(note["content"], "<!-- ephemeral -->\nx");
  EXPECT_EQ(note["is_ephemeral"], true);
  EXPECT_TRUE(note["last_modified"].is_number_unsigned());

  // A fixed time makes it possible to compare the listing with a literal. It also makes the draft
  // stale for the archive command further down, which goes by the real clock.
  set_mtime(notes() / "temp_My_note.md", 1234);
  auto listed = h.call("list_notes");
  ASSERT_TRUE(listed && listed->ok);
  EXPECT_EQ(listed->body, R"([{"filename":"temp_My_note.md","title":"My_note","content":"<!-- ephemeral -->\nx",)"
                          R"("is_ephemeral":true,"last_modified":1234,"not_shown":false,"not_shown_reason":"",)"
                          R"("version":")" +
                              version + R"("}])");

  auto read = h.call("read_note", R"({"filename":"temp_My_note.md"})");
  ASSERT_TRUE(read && read->ok);
  EXPECT_EQ(read->body, R"({"content":"<!-- ephemeral -->\nx","version":")" + version + R"("})");

  auto archived = h.call("archive_notes");
  ASSERT_TRUE(archived && archived->ok);
  EXPECT_EQ(archived->body, "1") << "a draft last touched in 1970 is stale";

  // The archive command has just moved the file out of the notes directory, so deleting it has to
  // fail, and the error text comes back as the body of the reply.
  auto missing = h.call("delete_note", R"({"filename":"temp_My_note.md"})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->body, "Note does not exist: temp_My_note.md");

  // An explicit null for the previous file name is accepted like an absent one.
  ASSERT_TRUE(h.call("write_note", R"({"title":"k","content":"","isEphemeral":false,"previousFilename":null})")->ok);
  auto deleted = h.call("delete_note", R"({"filename":"vault_k.md"})");
  ASSERT_TRUE(deleted && deleted->ok);
  EXPECT_EQ(deleted->body, "null");
}

// The listing's answer, byte for byte, for a folder with every kind of row: how names, texts
// and reasons are escaped, which rows are left out, their order, versions and badges.
TEST_F(DataHome, ListingAnswerOfAMixedFolderStaysByteForByteTheSame) {
  struct File {
    std::string name;
    std::string body;
    std::int64_t mtime;
  };
  // The listed files all have different times, so the expected order does not depend on the
  // directory. The two with time 4000 would head the list if they were taken for notes.
  const std::vector<File> files = {
      {"vault_plain.md", "# Plain\n\nline \"quoted\" back\\slash\ttab\r\nform\f bell\b", 1000},
      {"temp_draft.md", "<!-- ephemeral -->\nctl \x01\x1f\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 </script>", 2000},
      {"vault_marked.md", "text\n<!-- ephemeral -->", 1500},
      {"vault_empty.md", "", 1800},
      {"vault_bad\xff name.md", "ok", 2500},
      {"vault_Latin.md", "caf\xe9", 3000},
      {"vault_plain (conflict 2026-01-02 10-00).md", "mine", 999},
      {"vault_plain.sync-conflict-20260101-120000-ABCDEFG.md", "theirs", 998},
      {"odd \"quote\" and \\back.md", "x", 2200},
      {"not a note.txt", "x", 4000},
      {".quobe-abc.tmp", "x", 4000},
  };
  for (const auto& f : files) {
    put(notes() / f.name, f.body);
    set_mtime(notes() / f.name, f.mtime);
  }
  put(notes() / "vault_big.md", std::string(kMaxShownBytes + 1, 'a'));
  set_mtime(notes() / "vault_big.md", 500);
  fs::create_directories(notes() / "folder.md");
  // Archived notes are not part of the listing.
  put(archive() / "temp_old.md", "archived");

  test::Harness h;
  auto listed = h.call("list_notes");
  ASSERT_TRUE(listed && listed->ok);
  const std::string expected =
      "[{\"filename\":\"vault_Latin.md\",\"title\":\"Latin\",\"content\":\"\",\"is_ephemeral\":false,\"last_"
      "modified\":3000,\"not_shown\":true,\"not_shown_reason\":\"Not shown: not UTF-8 "
      "text\",\"version\":\"size-4-3000.0\"},"
      "{\"filename\":\"vault_bad\xef\xbf\xbd name.md\",\"title\":\"bad\xef\xbf\xbd "
      "name\",\"content\":\"ok\",\"is_ephemeral\":false,\"last_modified\":2500,\"not_shown\":false,\"not_shown_"
      "reason\":\"\",\"version\":\"38af4cfed25a8222\"},"
      "{\"filename\":\"odd \\\"quote\\\" and \\\\back.md\",\"title\":\"odd \\\"quote\\\" and "
      "\\\\back\",\"content\":\"x\",\"is_ephemeral\":false,\"last_modified\":2200,\"not_shown\":false,\"not_shown_"
      "reason\":\"\",\"version\":\"eaf06c6480b2cd11\"},"
      "{\"filename\":\"temp_draft.md\",\"title\":\"draft\",\"content\":\"<!-- ephemeral -->\\nctl \\u0001\\u001f\x7f "
      "caf\xc3\xa9 \xf0\x9f\x98\x80 "
      "</"
      "script>\",\"is_ephemeral\":true,\"last_modified\":2000,\"not_shown\":false,\"not_shown_reason\":\"\","
      "\"version\":\"25bc429196e3466a\"},"
      "{\"filename\":\"vault_empty.md\",\"title\":\"empty\",\"content\":\"\",\"is_ephemeral\":false,\"last_modified\":"
      "1800,\"not_shown\":false,\"not_shown_reason\":\"\",\"version\":\"2d06800538d394c2\"},"
      "{\"filename\":\"vault_marked.md\",\"title\":\"marked\",\"content\":\"text\\n<!-- ephemeral "
      "-->\",\"is_ephemeral\":true,\"last_modified\":1500,\"not_shown\":false,\"not_shown_reason\":\"\",\"version\":"
      "\"ec2c811b53eb4000\"},"
      "{\"filename\":\"vault_plain.md\",\"title\":\"plain\",\"content\":\"# Plain\\n\\nline \\\"quoted\\\" "
      "back\\\\slash\\ttab\\r\\nform\\f "
      "bell\\b\",\"is_ephemeral\":false,\"last_modified\":1000,\"not_shown\":false,\"not_shown_reason\":\"\","
      "\"version\":\"5d87a6fefad86cb4\"},"
      "{\"filename\":\"vault_plain (conflict 2026-01-02 10-00).md\",\"title\":\"plain (conflict 2026-01-02 "
      "10-00)\",\"content\":\"mine\",\"is_ephemeral\":false,\"last_modified\":999,\"not_shown\":false,\"not_shown_"
      "reason\":\"\",\"version\":\"6bceea5f3c7fe0a6\"},"
      "{\"filename\":\"vault_plain.sync-conflict-20260101-120000-ABCDEFG.md\",\"title\":\"plain.sync-conflict-20260101-"
      "120000-ABCDEFG\",\"content\":\"theirs\",\"is_ephemeral\":false,\"last_modified\":998,\"not_shown\":false,\"not_"
      "shown_reason\":\"\",\"version\":\"3a98c68f7f9f2fea\"},"
      "{\"filename\":\"vault_big.md\",\"title\":\"big\",\"content\":\"\",\"is_ephemeral\":false,\"last_modified\":500,"
      "\"not_shown\":true,\"not_shown_reason\":\"Not shown: larger than 8 MiB\",\"version\":\"size-8388609-500.0\"}]";
  EXPECT_EQ(listed->body, expected);
}

TEST_F(DataHome, BadNoteArgumentsAreRejectedBeforeAnyFileIsTouched) {
  Harness h;
  // In turn: a string for the flag, no flag at all, a number as title, a number as previous name,
  // and a title with a NUL. The last is well-formed JSON with the right types and is refused by
  // the name check.
  const char* rejected[] = {
      R"({"title":"t","content":"c","isEphemeral":"true"})",
      R"({"title":"t","content":"c"})",
      R"({"title":1,"content":"c","isEphemeral":true})",
      R"({"title":"t","content":"c","isEphemeral":true,"previousFilename":5})",
      R"({"title":"a\u0000b","content":"c","isEphemeral":true})",
  };
  for (const char* args : rejected) {
    auto r = h.call("write_note", args);
    ASSERT_TRUE(r) << args;
    EXPECT_FALSE(r->ok) << args;
  }
  EXPECT_EQ(h.call("write_note", R"({"title":"a\u0000b","content":"c","isEphemeral":true})")->body, "Invalid filename");
  EXPECT_EQ(h.call("read_note", R"({"filename":"a\u0000.md"})")->body, "Invalid filename");
  EXPECT_FALSE(h.call("read_note", R"({})")->ok);
  // Whether a rejected command has already created the notes directory is left open; it must be
  // empty if it exists.
  EXPECT_TRUE(!fs::exists(notes()) || names_in(notes()).empty());
}

// ---- versions: nothing is written over a note the editor has not seen -------------------

// What another program does to a note file.
enum class Outside { None, InPlace, RenameOver, Delete };

// Writing in place keeps the inode and renaming over brings a new one, so comparing inodes would
// miss the first and watching an open file would miss the second. `text` is not used for None and
// Delete.
void act_outside(Outside how, const fs::path& file, std::string_view text) {
  switch (how) {
    case Outside::None:
      break;
    case Outside::InPlace:  // truncate + write, as many editors and `>` do
      put(file, text);
      break;
    case Outside::RenameOver: {  // write beside, rename over, as sync tools do
      fs::path beside = file;
      beside += ".sync-tmp";
      put(beside, text);
      fs::rename(beside, file);
      break;
    }
    case Outside::Delete:
      fs::remove(file);
      break;
  }
}

TEST_F(DataHome, ListingAndReadingGiveTheVersionOfTheBytesRead) {
  put(notes() / "vault_A.md", "alpha");
  put(notes() / "bad.md", "\xff\xfe");
  auto list = list_notes();
  ASSERT_TRUE(list);
  std::map<std::string, std::string> versions;
  for (const auto& n : *list) versions[n.filename] = n.version;
  EXPECT_EQ(versions["vault_A.md"], base::content_version("alpha"));
  EXPECT_EQ(versions["vault_A.md"].size(), 16u);
  EXPECT_NE(versions["vault_A.md"], base::content_version("alphb"));
  // A note that is not shown never gets a version its bytes could match.
  EXPECT_TRUE(versions["bad.md"].starts_with("size-")) << versions["bad.md"];
  // Listing, reading and list_one agree on the version, so a value from any of them can be handed
  // to write_note.
  EXPECT_EQ(read_note("vault_A.md")->version, versions["vault_A.md"]);
  EXPECT_EQ(list_one("vault_A.md")->version, versions["vault_A.md"]);
  EXPECT_FALSE(list_one("missing.md"));
}

// Writes a first note, lets another program act before the save or just ahead of a rename, then
// saves with the version of the first text. On a conflict the other program's text must survive
// and no file of ours may remain.
TEST_F(DataHome, AWriteBasedOnAnOlderVersionReplacesNothing) {
  constexpr std::string_view kOurs = "the editor's text";
  constexpr std::string_view kTheirs = "written by another program";
  struct Case {
    const char* name;
    Outside outside;
    bool between_check_and_rename;  // lands right before our rename, after the check
    const char* new_title;          // the title the save goes out with
    bool draft;
    bool conflict;
  };
  // Deletion is no conflict, as there is no foreign text to lose. In the last row the change comes
  // once the note already exists under its new name: the save succeeds, but the changed former
  // file is kept instead of removed.
  const Case cases[] = {
      {"unchanged", Outside::None, false, "A", false, false},
      {"changed in place", Outside::InPlace, false, "A", false, true},
      {"renamed over", Outside::RenameOver, false, "A", false, true},
      {"deleted: written again", Outside::Delete, false, "A", false, false},
      {"in place, between check and rename", Outside::InPlace, true, "A", false, true},
      {"renamed over, between check and rename", Outside::RenameOver, true, "A", false, true},
      {"renamed note, former changed", Outside::InPlace, false, "B", false, true},
      {"promoted draft, former changed", Outside::RenameOver, false, "A", true, true},
      {"renamed note, former changed before its removal", Outside::InPlace, true, "B", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(notes());
    const bool draft = c.draft;
    auto first = write_note("A", "first", draft, std::nullopt);
    ASSERT_TRUE(first);
    const fs::path file = notes() / first->filename;
    // Made without a failing step, so the file operations run normally and it serves just for its
    // hook. Making one per row also clears the hook of the row before.
    FailStep seam;
    if (c.between_check_and_rename) {
      // The same name is replaced by exchanging names; after a rename the former file is
      // moved aside before it is removed.
      const bool same_name = std::string_view(c.new_title) == "A";
      seam.before_rename(same_name ? RENAME_EXCHANGE : RENAME_NOREPLACE,
                         [&, same_name, done = false](const char* to) mutable {
                           // The hook runs before each matching rename, and `done` lets it act
                           // once. For a new title the rename that puts the new note in place can
                           // match the flags too, so the target name is checked to wait for the
                           // former file being moved aside. The outside rename uses
                           // std::filesystem directly and does not enter the hook again.
                           if (done || (!same_name && !std::string_view(to).starts_with(".quobe-aside"))) return;
                           done = true;
                           act_outside(c.outside, file, kTheirs);
                         });
    } else {
      act_outside(c.outside, file, kTheirs);
    }
    // Saved with draft set to false, so in the row that starts with a draft this is a promotion
    // from `temp_A.md` to `vault_A.md`.
    auto saved = write_note(c.new_title, kOurs, false, first->filename, first->version);
    std::set<std::string> names = names_in(notes());
    if (c.conflict) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), std::string(kChangedOnDisk) + first->filename);
      EXPECT_EQ(slurp(file), kTheirs);
      EXPECT_EQ(names, std::set<std::string>{first->filename});
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(slurp(notes() / saved->filename), kOurs);
      EXPECT_EQ(saved->version, base::content_version(kOurs));
      std::set<std::string> expected{saved->filename};
      // Two files are expected when the name changed and the former file was altered from outside.
      // For the last row that is `vault_B.md` with our text and `vault_A.md` with theirs.
      if (saved->filename != first->filename && c.outside != Outside::None) expected.insert(first->filename);
      EXPECT_EQ(names, expected);
      if (saved->filename != first->filename && expected.contains(first->filename)) {
        EXPECT_EQ(slurp(file), kTheirs);
      }
    }
  }
}

// The version is optional. Without one there is nothing to compare with, so the text written from
// outside is replaced.
TEST_F(DataHome, AWriteWithoutAVersionStillReplacesAsBefore) {
  auto first = write_note("A", "first", false, std::nullopt);
  ASSERT_TRUE(first);
  put(notes() / first->filename, "outside");
  auto saved = write_note("A", "second", false, first->filename);
  ASSERT_TRUE(saved);
  EXPECT_EQ(slurp(notes() / "vault_A.md"), "second");
}

TEST_F(DataHome, ADraftWrittenBetweenItsAgeCheckAndTheMoveStays) {
  put(notes() / "temp_old.md", "old");
  // Ten seconds past the limit, so both files pass the age check before the hook acts.
  set_mtime(notes() / "temp_old.md", kNow - kStaleDraftSeconds - 10);
  put(notes() / "temp_older.md", "older");
  set_mtime(notes() / "temp_older.md", kNow - kStaleDraftSeconds - 10);
  FailStep seam;
  // Matches the archive move by its target name and rewrites the draft right before it. The draft
  // must then end up back among the notes with its new text, and it must not be counted as moved.
  seam.before_rename(RENAME_NOREPLACE, [&, done = false](const char* to) mutable {
    if (done || std::string_view(to) != "temp_old.md") return;
    done = true;
    put(notes() / "temp_old.md", "just written");
  });
  auto moved = archive_stale_ephemeral_notes(kNow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(slurp(notes() / "temp_old.md"), "just written");
  EXPECT_EQ(names_in(archive()), std::set<std::string>{"temp_older.md"});
}

}  // namespace
}  // namespace quobe
