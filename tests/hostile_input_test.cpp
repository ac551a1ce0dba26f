// Hostile input through the page's entry point: thousands of random calls (known and
// unknown names, wrong argument types, huge strings, deep JSON, arguments that are no
// object) against the real dispatcher. Every answer must be a JSON result or an error
// text, and nothing outside the data directory may change, even with links in the notes
// directory pointing out of it. The calls come from a fixed seed; QUOBE_HOSTILE_SEED picks another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"

namespace quobe {
namespace {

namespace fs = std::filesystem;
using test::Harness;

constexpr int kCalls = 10000;

// A directory with the data home, its neighbours and a fake home inside, removed at the end.
struct Sandbox {
  fs::path root;
  Sandbox() {
    // Memory-backed when possible: thousands of note writes each fsync twice.
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "quobe-hostile-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Everything under `root` except `skip`: kind, mode, size, times and content.
std::map<std::string, std::string> snapshot(const fs::path& root, const std::set<fs::path>& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (skip.count(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream e;
    e << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      e << ' ' << std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      e << " -> " << fs::read_symlink(it->path()).string();
    }
    out[fs::relative(it->path(), root).string()] = e.str();
  }
  return out;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Strings a page could send as a file name, title, text or password.
  std::string text() {
    using namespace std::string_view_literals;
    static constexpr std::string_view kTricky[] = {"../x.md"sv,
                                                   "../../x.md"sv,
                                                   ".."sv,
                                                   "/etc/passwd"sv,
                                                   "/tmp/x.md"sv,
                                                   "..\\x.md"sv,
                                                   "a/b.md"sv,
                                                   "%2e%2e%2fx.md"sv,
                                                   "x.md\0.txt"sv,
                                                   "out.md"sv,
                                                   "out_abs.md"sv,
                                                   "up.md"sv,
                                                   "temp_out.md"sv,
                                                   "vault_Plan.md"sv,
                                                   "temp_old.md"sv,
                                                   "vault_Plan"sv,
                                                   ".md"sv,
                                                   " "sv,
                                                   ""sv,
                                                   "\u202e\0\u00ff"sv,
                                                   "-----BEGIN PRIVATE KEY-----"sv,
                                                   "vault_../x.md"sv,
                                                   "\0"sv};
    static constexpr std::string_view kPieces[] = {"é", "日本", "🙂", "/", ".", "\\", "\n", "\"", "_", "\t", "a"};
    const std::size_t roll = below(40);
    if (roll == 0 && chance(0.1))
      return std::string(1 + below(1 << 20), static_cast<char>('a' + below(26)));  // up to 1 MiB
    if (roll < 4) return std::string(1 + below(4096), static_cast<char>(0x20 + below(95)));
    if (roll < 16) return std::string(kTricky[below(std::size(kTricky))]);
    if (roll < 22) return "vault_" + std::to_string(below(50)) + ".md";
    std::string s;
    if (roll < 30) {
      for (std::size_t i = below(40); i > 0; --i) s += kPieces[below(std::size(kPieces))];
    } else {
      s.resize(below(24));
      for (char& c : s) c = static_cast<char>(0x20 + below(95));
    }
    return s;
  }

  // A JSON value of any type.
  Json value() {
    switch (below(11)) {
      case 0:
        return nullptr;
      case 1:
        return chance(0.5);
      case 2:
        return -static_cast<std::int64_t>(below(1000)) - 1;
      case 3:
        return below(5);
      case 4:
        return std::numeric_limits<std::uint64_t>::max() - below(3);
      case 5:
        return 1.5e308 * (chance(0.5) ? 1 : -1);
      case 6:
        return 0.5;
      case 7:
        return Json::array({text(), 1});
      case 8:
        return Json{{"filename", text()}};
      default:
        return text();
    }
  }

  Json right_value(ArgType type) {
    switch (type) {
      case ArgType::Bool:
        return chance(0.5);
      case ArgType::Index:
        return below(4);
      case ArgType::OptString:
        if (chance(0.3)) return nullptr;
        [[fallthrough]];
      case ArgType::String:
        return text();
      case ArgType::Sealed:
        // A text the harness seals as the page does, or a forged sealed value.
        return chance(0.2) ? Json{{"sealed", text()}} : Json(text());
    }
    return nullptr;
  }

  std::string deep(std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      const bool array = chance(0.5);
      open += array ? "[" : "{\"k\":";
      close += array ? ']' : '}';
    }
    return "{\"filename\":" + open + "1" + std::string(close.rbegin(), close.rend()) + "}";
  }

  std::string args(const Command* command, const std::string& password) {
    switch (below(20)) {
      case 0:
        return deep(chance(0.02) ? 100000 : 60 + below(200));
      case 1: {
        static const char* kNotObjects[] = {
            "",     "null", "[]",      "[{}]", "\"x\"",     "42",       "-1",
            "true", "{",    "{\"a\":", "{}}",  "{\"a\" 1}", "\xff\xfe", "{\"text\":\"\xc3\x28\"}",
            "nul"};
        return kNotObjects[below(std::size(kNotObjects))];
      }
      case 2:
        return bytes(below(64));
      default:
        break;
    }
    Json args = Json::object();
    if (command != nullptr) {
      for (const ArgSpec& spec : command->args) {
        const std::size_t roll = below(10);
        if (roll == 0) continue;  // missing
        std::string key(spec.name);
        if (roll == 1) {
          args[key] = value();
        } else if (key == "password" && !password.empty() && chance(0.5)) {
          args[key] = password;
        } else {
          args[key] = right_value(spec.type);
        }
      }
    }
    if (chance(0.2)) args[text().substr(0, 16)] = value();
    return args.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  std::string unknown_name(std::string_view known) {
    std::string n(known);
    switch (below(6)) {
      case 0:
        return "";
      case 1:
        return n + " ";
      case 2:
        if (!n.empty()) n[0] = static_cast<char>(n[0] ^ 0x20);
        return n;
      case 3:
        return "shell:" + n;
      case 4:
        return n.substr(0, n.size() / 2);
      default:
        return bytes(1 + below(30));
    }
  }

 private:
  std::mt19937_64 rng_;
};

bool is_costly(std::string_view name) {
  return name == "initialize_vault" || name == "unlock_vault";
}

TEST(HostileInput, RandomCallsGetAnAnswerAndTouchNothingOutsideTheDataDirectory) {
  // A fixed sequence, so that every run checks the same calls; QUOBE_HOSTILE_SEED tries another.
  const std::uint64_t seed = []() -> std::uint64_t {
    if (const char* s = std::getenv("QUOBE_HOSTILE_SEED")) return std::stoull(s);
    return 0x51'0BE5'EED0'2026ull;
  }();
  SCOPED_TRACE("QUOBE_HOSTILE_SEED=" + std::to_string(seed));

  Sandbox box;
  const fs::path data_home = box.root / "data", data_dir = data_home / "tovrin-quobe";
  const fs::path notes = data_dir / "notes";
  fs::create_directories(notes);
  fs::create_directories(box.root / "home");
  fs::create_directories(box.root / "sibling");
  fs::create_directories(data_home / "tovrin-quobe2");                  // shares the data directory's name as a prefix
  fs::create_directories(data_home / "com.tovrinstudio.tovrin-quobe");  // the page's settings go here
  put(box.root / "x.md", "parent");
  put(box.root / "sibling" / "x.md", "sibling");
  put(data_home / "x.md", "data home");
  put(data_home / "tovrin-quobe2" / "vault_Plan.md", "neighbour");
  put(notes / "vault_Plan.md", "# Plan\n");
  put(notes / "temp_old.md", "old draft");
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, (notes / "temp_old.md").c_str(), old, 0);
  // Links out of the notes directory: reading, replacing or deleting must never reach through.
  fs::create_symlink("../../../sibling/x.md", notes / "out.md");
  fs::create_symlink(box.root / "x.md", notes / "out_abs.md");
  fs::create_symlink("../../../sibling/x.md", notes / "temp_out.md");
  fs::create_symlink("../..", notes / "up.md");
  ::utimensat(AT_FDCWD, (box.root / "sibling" / "x.md").c_str(), old, 0);  // a stale draft, seen through temp_out.md

  ScopedEnv home("HOME", (box.root / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
  // The app's own places: the data directory and the page's settings.
  const std::set<fs::path> own = {data_dir, data_home / "com.tovrinstudio.tovrin-quobe"};
  const auto before = snapshot(box.root, own);

  // The fake handle's confirm_quit sets the process-wide mark; later tests expect it clear.
  struct ClearQuitMark {
    ClearQuitMark() { QUIT_IN_PROGRESS = false; }
    ~ClearQuitMark() { QUIT_IN_PROGRESS = false; }
  } clear_quit_mark;
  Harness h;
  auto clock = UnlockRateLimiter::TimePoint(std::chrono::hours(1000));
  h.state.unlock_limiter->lock()->now = [&clock] { return clock; };

  Generator gen(seed);
  const auto& table = command_table();
  std::map<std::string, int> called;
  std::string password;  // the last one a vault was set up with
  int unknown = 0;
  for (int i = 0; i < kCalls; ++i) {
    clock += std::chrono::seconds(7);  // lets lockouts run out now and then
    const Command* command = table[gen.below(table.size())];
    // Argon2id at its real cost: these are drawn rarely, and once each at fixed points.
    const bool forced = i == kCalls / 4 || i == kCalls / 2;
    if (forced) {
      command = table[0];
      for (const Command* c : table) {
        if (c->name == (i == kCalls / 4 ? "initialize_vault" : "unlock_vault")) command = c;
      }
    } else {
      while (is_costly(command->name) && !gen.chance(0.015)) command = table[gen.below(table.size())];
    }
    std::string name(command->name);
    const bool known = !gen.chance(0.1);
    if (!known) name = gen.unknown_name(name);
    std::string args = gen.args(command, password);
    if (forced) {
      if (password.empty()) password = "hostile-password-" + std::to_string(seed % 1000);
      args = Json{{"password", password}}.dump();
    }

    const std::optional<Reply> reply = h.call(name, args);
    const bool in_table = std::any_of(table.begin(), table.end(), [&](const Command* c) { return c->name == name; });
    const std::string call = "call " + std::to_string(i) + ": " + name.substr(0, 40) + " " + args.substr(0, 120);
    ASSERT_EQ(reply.has_value(), in_table) << call;
    if (!reply) {
      ++unknown;
      continue;
    }
    ++called[name];
    if (reply->ok) {
      ASSERT_TRUE(Json::accept(reply->body)) << call << "\n-> " << reply->body.substr(0, 200);
      if (name == "initialize_vault") password = Json::parse(args)["password"].get<std::string>();
      // A huge note left behind would make every later listing slow: it goes again at once.
      if (name == "write_note" && reply->body.size() > (64 << 10)) {
        const std::string file = Json::parse(reply->body)["filename"].get<std::string>();
        auto removed = h.call("delete_note", Json{{"filename", file}}.dump());
        ASSERT_TRUE(removed && removed->ok) << call << "\n-> " << (removed ? removed->body : "unknown");
      }
    } else {
      ASSERT_FALSE(reply->body.empty()) << call;
      ASSERT_TRUE(base::is_valid_utf8(reply->body)) << call;
      // The fake handle ends the process by throwing; nothing else may fail unexpectedly.
      if (name != "confirm_quit") {
        ASSERT_FALSE(reply->body.starts_with("Internal error")) << call << "\n-> " << reply->body;
      }
    }
  }

  for (const Command* c : table) EXPECT_GT(called[std::string(c->name)], 0) << c->name << " was never called";
  EXPECT_GT(unknown, kCalls / 20);
  EXPECT_GT(called["unlock_vault"] + called["initialize_vault"], 0);

  const auto after = snapshot(box.root, own);
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      ADD_FAILURE() << "removed outside the data directory: " << path;
    } else if (it->second != entry) {
      ADD_FAILURE() << "changed outside the data directory: " << path;
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.count(path)) ADD_FAILURE() << "created outside the data directory: " << path;
  }
  EXPECT_TRUE(fs::exists(data_dir / "vault_config.json")) << "the forced set-up did not happen";
}

}  // namespace
}  // namespace quobe
