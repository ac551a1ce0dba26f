/*
 * Exercises the settings store through open_store, get and set on real files, then reads the disk
 * back to see what each call left there. Tests that touch files work in a fresh temporary
 * directory, and small scope guards change the environment, the logger's sinks or the file size
 * limit and undo that on exit. Those three belong to the whole process, so these tests must not
 * run side by side in threads, and guards over the same state must be nested.
 */
#include "settings_store/settings_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "logging/logging.hpp"

namespace quobe::settings_store {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a mutable string.
    std::string templ = (fs::temp_directory_path() / "quobe-settings-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A missing file reads as an empty string, just like an empty one, so tests check existence
// separately where the difference matters.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the text is in the file before the caller goes on.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Collects what the store logs while it lives.
struct LogCapture {
  // The ring keeps the last 16 messages, and older ones drop out.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::logger& logger = logging::get("settings_store");
  LogCapture() { logger.sinks().push_back(sink); }
  // Removes whichever sink is last, so a sink added during the capture must be gone by now.
  ~LogCapture() { logger.sinks().pop_back(); }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& m : sink->last_raw()) {
      // The payload is a view without a terminating null, hence the copy by pointer and size.
      if (m.level == spdlog::level::warn) out.emplace_back(m.payload.data(), m.payload.size());
    }
    return out;
  }
};

// Sets or clears an environment variable for one scope, restoring it even when a test fails.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    // Copied into a string first, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv(name.c_str())) old = v;
    // Null means unset, which is a different case from an empty value.
    if (value != nullptr) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvVar() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(SettingsStore, DirectoryIsTheAppIdInTheDataHome) {
  EnvVar home("HOME", "/home/someone");
  {
    EnvVar xdg("XDG_DATA_HOME", "/tmp/x");
    EXPECT_EQ(settings_dir(), fs::path("/tmp/x/com.tovrinstudio.tovrin-quobe"));
  }
  // A relative path, an empty value and an unset variable all fall back to HOME. The cast gives
  // the list a single element type, as a bare nullptr would not deduce to const char*.
  for (const char* ignored : {"relative/data", "", static_cast<const char*>(nullptr)}) {
    EnvVar xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(settings_dir(), fs::path("/home/someone/.local/share/com.tovrinstudio.tovrin-quobe"))
        << (ignored != nullptr ? ignored : "(unset)");
  }
}

TEST(SettingsStore, MissingFileOpensEmptyAndIsCreatedByTheFirstSet) {
  TempDir tmp;
  fs::path file = tmp.path / "data" / "app" / kFileName;
  auto store = open_store(file);
  ASSERT_TRUE(store) << store.error();
  // Opening creates the missing parent directories but not the file itself.
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store->get("tovrin-theme"), std::nullopt);

  ASSERT_TRUE(store->set("tovrin-theme", "light"));
  ASSERT_TRUE(store->set("tovrin-clipboard-filter", "false"));
  ASSERT_TRUE(store->set("tovrin-theme", "system"));
  // Each set is on disk at once; keys keep their first order.
  EXPECT_EQ(Json::parse(slurp(file)).dump(), R"({"tovrin-theme":"system","tovrin-clipboard-filter":"false"})");
  EXPECT_FALSE(fs::exists(tmp.path / "data" / "app" / "settings.json.tmp"));

  // A second store has only the file to go by, so this shows the values survive outside the first
  // one's memory.
  auto again = open_store(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get("tovrin-theme"), Json("system"));
  EXPECT_EQ(again->get("tovrin-line-numbers"), std::nullopt);
}

TEST(SettingsStore, ValuesWrittenByHandAreReadAsTheyAre) {
  TempDir tmp;
  fs::path file = tmp.path / kFileName;
  spit(file, R"({"tovrin-clipboard-filter": false, "other": {"kept": [1, 2]}, "tovrin-theme": "light"})");
  auto store = open_store(file);
  ASSERT_TRUE(store);
  // The bare false stays a JSON boolean and is not turned into the string "false" that the
  // previous test stores.
  EXPECT_EQ(store->get("tovrin-clipboard-filter"), Json(false));
  EXPECT_EQ(store->get("tovrin-theme"), Json("light"));
  ASSERT_TRUE(store->set("tovrin-theme", "dark"));
  // Saving one key must carry along keys the program does not know.
  EXPECT_EQ(Json::parse(slurp(file))["other"], Json::parse(R"({"kept": [1, 2]})"));
}

TEST(SettingsStore, DamagedFileIsMovedAsideWithOneWarningAndTheStoreStartsEmpty) {
  // The cases are a cut-off object, an empty file, two valid JSON texts that are not objects, and
  // bytes that are not UTF-8.
  for (const std::string damaged :
       {"{\"tovrin-theme\": \"light\"", "", "[\"tovrin-theme\"]", "\"light\"", "\xff\xfe"}) {
    SCOPED_TRACE(damaged);
    TempDir tmp;
    fs::path file = tmp.path / kFileName;
    spit(file, damaged);
    // Must exist before open_store, which is where the warning is logged.
    LogCapture log;
    auto store = open_store(file);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->get("tovrin-theme"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(tmp.path / "settings.json.bak"), damaged);
    auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("settings.json.bak"), std::string::npos) << warnings[0];

    // A later save creates a new settings file and must leave the backup as it was.
    ASSERT_TRUE(store->set("tovrin-theme", "dark"));
    EXPECT_EQ(slurp(tmp.path / "settings.json.bak"), damaged);
  }
}

TEST(SettingsStore, OpenFailsWhenTheFileCannotBeReachedOrRead) {
  TempDir tmp;
  spit(tmp.path / "not-a-dir", "x");
  auto no_dir = open_store(tmp.path / "not-a-dir" / kFileName);
  ASSERT_FALSE(no_dir);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(no_dir.error().rfind("Failed to open settings: ", 0), 0u) << no_dir.error();

  // A directory under the settings file's name exists but cannot be read as a file.
  fs::create_directories(tmp.path / "d" / kFileName);
  auto unreadable = open_store(tmp.path / "d" / kFileName);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("Failed to read settings: ", 0), 0u) << unreadable.error();
  EXPECT_TRUE(fs::is_directory(tmp.path / "d" / kFileName)) << "nothing is moved aside when it cannot be read";
}

TEST(SettingsStore, NothingIsWrittenThroughWhateverWasLeftAtTheTemporaryName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tmp_file, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a link to another file",
       [](const fs::path& tmp_file, const fs::path& outside) { fs::create_symlink(outside / "victim", tmp_file); }},
      {"a link to nothing yet",
       [](const fs::path& tmp_file, const fs::path& outside) { fs::create_symlink(outside / "created", tmp_file); }},
      {"a file a crash left", [](const fs::path& tmp_file, const fs::path&) { spit(tmp_file, "half a sett"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path outside = tmp.path / "outside";
    fs::create_directories(outside);
    spit(outside / "victim", "not yours");
    const fs::path file = tmp.path / "app" / kFileName;
    // Opened before planting, since opening creates the app directory that the planted entry goes
    // into.
    auto store = open_store(file);
    ASSERT_TRUE(store) << store.error();
    c.plant(tmp.path / "app" / "settings.json.tmp", outside);

    Status s = store->set("tovrin-theme", "light");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(slurp(outside / "victim"), "not yours");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(outside / "created"));
    // symlink_status does not follow links, so a link renamed into place would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the settings file is a file of its own";
    EXPECT_EQ(Json::parse(slurp(file)), Json::parse(R"({"tovrin-theme":"light"})"));
    // Plain exists follows links and would report a leftover dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / "app" / "settings.json.tmp")));
  }
}

// Makes writes beyond a few bytes fail with EFBIG for one scope.
struct FileSizeLimit {
  rlimit old{};
  void (*old_handler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
};

TEST(SettingsStore, FailedSaveKeepsTheOldFileAndTheOldValue) {
  struct Case {
    const char* name;
    const char* step;
    // The returned pointer is an untyped guard: releasing it runs the real destructor, and a null
    // one means nothing needs undoing.
    std::function<std::shared_ptr<void>(const fs::path& dir)> arrange;
  };
  const Case cases[] = {
      {"temporary file cannot be created", "create ",
       [](const fs::path& dir) {
         fs::create_directory(dir / "settings.json.tmp");
         return std::shared_ptr<void>();
       }},
      {"disk full while writing", "write ",
       [](const fs::path&) { return std::static_pointer_cast<void>(std::make_shared<FileSizeLimit>(8)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp.path / kFileName;
    const std::string before = "{\n  \"tovrin-theme\": \"light\"\n}\n";
    spit(file, before);
    auto store = open_store(file);
    ASSERT_TRUE(store);
    Status s;
    {
      // The guard ends with this block, so the 8-byte limit covers just the save and not the
      // checks or their output.
      auto guard = c.arrange(tmp.path);
      s = store->set("tovrin-theme", "a value long enough to pass the size limit");
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind(std::string("Failed to save settings: ") + c.step, 0), 0u) << s.error();
    EXPECT_EQ(slurp(file), before);
    // The value in memory must match the file again after a failed save.
    EXPECT_EQ(store->get("tovrin-theme"), Json("light"));
    // Asks for a regular file because in the first case the planted directory is still there.
    EXPECT_FALSE(fs::is_regular_file(tmp.path / "settings.json.tmp")) << "no temporary file is left behind";
  }
}

}  // namespace
}  // namespace quobe::settings_store
