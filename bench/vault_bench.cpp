// Speed and memory of the vault, each figure taken in a fresh process (a user's unlock
// meets a cold Argon2 work area), alternating the kinds of run, and printed with its ratio
// to its budget:
//   - one Argon2id computation: the system library with its plain allocator vs ours (the
//     vectorised build with the huge-page work area);
//   - one unlock_vault of a version 2 vault of 100 secrets <= 0.8 x one plain Argon2id;
//   - add_secret into a vault of 1,000 secrets <= 1.5 x (AES-256-GCM of the same payload
//     + write-temp/fsync/rename floor);
//   - peak memory of an unlock <= 19 MiB + 8 MiB above the idle process.
// Usage: vault_bench [rounds]. QUOBE_BENCH_DIR picks where vault files are written.
#include <argon2.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace fs = std::filesystem;
using namespace quobe;
using Clock = std::chrono::steady_clock;

namespace {

// Setup, unlock and add run in separate processes on the same vault files, so they must agree on
// this value. The plain and our Argon2 runs hash it too, which keeps their input length equal.
constexpr std::string_view kPassword = "bench master password";

// A command layer living in one child process. ctx is initialised from app and state, and members
// are initialised in declaration order, so both must stay declared above it. The constructor
// installs the bridge key before sealed() can be used on the state.
struct Core {
  test::FakeApp app;
  AppState state = make_app_state();
  Context ctx{app, state};
  Core() { test::install_bridge_key(state); }
  // The arguments as the page sends them: secrets sealed.
  std::string sealed(std::string_view name, const Json& args) {
    return std::string(test::seal_args(state, name, args.dump()).view());
  }
  // For steps that must succeed before a run means anything. A missing reply and a refused one
  // both end the process with status 2, which child() in the parent turns into the end of the
  // whole benchmark.
  void call(std::string_view name, const Json& args) {
    auto r = dispatch(name, sealed(name, args), ctx);
    if (!r || !r->ok) {
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(), r ? r->body.c_str() : "?");
      std::exit(2);
    }
  }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User plus system time of this process so far: the share of a busy machine's cores the
// run itself used, for figures that do not depend on what else is running.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Joins the two parts of a timeval: 1 s and 250,000 us give 1000 + 250 = 1250 ms.
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Reads one number from the kernel's status text. The field must carry its colon and start the
// line; strtol then skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
// Returns -1 when no line matches.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// Each child that opens a vault calls this before it builds its Core or runs a command, so the
// vault is looked for under the benchmark's own directory.
void use_data_home(const fs::path& home) {
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
}

// The same index gives the same secret, so runs are comparable. Index 28 gives path project-11 (28
// % 17) and a value of 8 prefix characters, 32 times 'c' (28 % 26 = 2) and "28", 42 characters in
// all.
Json secret(int i) {
  return Json{{"name", "Service token " + std::to_string(i)},
              {"path", "team/project-" + std::to_string(i % 17)},
              {"value", "sk_live_" + std::string(32, static_cast<char>('a' + i % 26)) + std::to_string(i)}};
}

// ---- child runs: each prints one line of name=value pairs

int run_setup(const fs::path& home, int count) {
  use_data_home(home);
  Core core;
  core.call("initialize_vault", {{"password", kPassword}});
  // Fill the session directly, then persist once through the last add.
  Status filled = with_session_mut(*core.state.vault_session, [&](VaultSession& s) -> Status {
    // Stops one short: for a count of 100 this adds 0 to 98, and the add_secret command below adds
    // 99. Going through the command for each one would write the vault file again and again during
    // setup.
    for (int i = 0; i + 1 < count; ++i) {
      Json j = secret(i);
      if (Status r =
              s.add_secret(j["name"].get<std::string>(), j["path"].get<std::string>(), j["value"].get<std::string>());
          !r) {
        return r;
      }
    }
    return {};
  });
  if (!filled) return 2;
  core.call("add_secret", secret(count - 1));
  std::printf("ok=1\n");
  return 0;
}

// The yardstick for the other Argon2 figures: 2 passes over 19456 KiB (19 MiB) in one lane, giving
// 32 bytes. The library allocates its work area inside the call, so that cost is part of the time.
int run_plain_argon2() {
  std::array<std::uint8_t, 32> out{};
  const double cpu = cpu_ms();
  const auto start = Clock::now();
  const int rc = argon2id_hash_raw(2, 19456, 1, kPassword.data(), kPassword.size(), build::kVaultKeySalt,
                                   std::strlen(build::kVaultKeySalt), out.data(), out.size());
  const double ms = ms_since(start);
  if (rc != ARGON2_OK) return 2;
  std::printf("ms=%.3f cpu=%.3f\n", ms, cpu_ms() - cpu);
  return 0;
}

int run_our_argon2() {
  const double cpu = cpu_ms();
  const auto start = Clock::now();
  auto key = crypto::derive_vault_key(kPassword);
  const double ms = ms_since(start);
  if (!key) return 2;
  std::printf("ms=%.3f cpu=%.3f\n", ms, cpu_ms() - cpu);
  return 0;
}

int run_unlock(const fs::path& home) {
  use_data_home(home);
  Core core;
  const Json args = {{"password", kPassword}};
  // Sealing is the page's share of the work, so it is done before the memory baseline and both
  // clocks are read.
  const std::string args_text = core.sealed("unlock_vault", args);
  vault_dir();                                    // resolve (and create) once, as the running app has
  std::ofstream("/proc/self/clear_refs") << "5";  // peak RSS := current RSS
  // Must follow the reset above: the high-water mark read after the dispatch then covers the
  // unlock alone, not a higher peak from start-up. With 10240 KiB here and a mark of 30720 KiB,
  // the run reports 20480.
  const long idle_kib = status_kib("VmRSS:");
  const double cpu = cpu_ms();
  const auto start = Clock::now();
  auto r = dispatch("unlock_vault", args_text, core.ctx);
  const double ms = ms_since(start);
  const double used = cpu_ms() - cpu;
  const long peak_kib = status_kib("VmHWM:");
  if (!r || !r->ok) return 2;
  std::printf("ms=%.3f cpu=%.3f peak_delta_kib=%ld\n", ms, used, peak_kib - idle_kib);
  return 0;
}

// The floor of a durable replacement of `bytes` bytes: write a temporary, fsync, rename,
// fsync the directory, with nothing else around it.
double replace_floor_ms(const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
  // The temporary sits beside its target because rename cannot cross file systems. It is gone
  // after the rename, so each later call creates it afresh and replaces the previous floor.dat.
  const fs::path tmp = dir / "floor.tmp";
  const fs::path dst = dir / "floor.dat";
  const auto start = Clock::now();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write would time less work than the floor stands for, so the run ends. A failed open
  // ends here as well, since write on descriptor -1 returns -1.
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(3);
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), dst.c_str());
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
  return ms_since(start);
}

double gcm_ms(const std::vector<std::uint8_t>& plain) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  // GCM does not pad, so the ciphertext is as long as the input and the 16 extra bytes hold the
  // tag: 1000 bytes of input put the tag at offset 1000. The buffer is allocated before the clock
  // starts.
  std::vector<std::uint8_t> out(plain.size() + 16);
  const auto start = Clock::now();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(c, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(c);
  return ms_since(start);
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values, so 1, 2,
// 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int run_add(const fs::path& home, int repeats) {
  use_data_home(home);
  Core core;
  core.call("unlock_vault", {{"password", kPassword}});
  const fs::path dir = vault_dir();
  std::vector<double> add_ms, floor_ms;
  for (int i = 0; i < repeats; ++i) {
    // Numbers from 100000 up stay clear of the 0 to 999 that setup used for this vault.
    const Json args = secret(100000 + i);
    const std::string text = core.sealed("add_secret", args);
    const auto start = Clock::now();
    auto r = dispatch("add_secret", text, core.ctx);
    add_ms.push_back(ms_since(start));
    if (!r || !r->ok) return 2;

    // The same amount of work done by hand: the payload size, encrypted and replaced.
    const auto packet_size = fs::file_size(dir / "vault.enc");
    // The floor is sized from the file the add has just left, so it keeps pace with the vault.
    // Only the payload without the packet's overhead is encrypted, while the full packet size goes
    // to disk.
    std::vector<std::uint8_t> payload(packet_size - crypto::kV2Overhead, 'x');
    std::vector<std::uint8_t> packet(packet_size, 'y');
    floor_ms.push_back(gcm_ms(payload) + replace_floor_ms(dir, packet));
  }
  std::printf("ms=%.3f floor_ms=%.3f\n", median(add_ms), median(floor_ms));
  return 0;
}

// ---- runner

// For `make bench`'s report: the add_secret goal in $BENCH_RESULTS/vault.goals.json.
// A run that could not measure it says why.
void write_goals(std::optional<double> add_ratio, const std::string& error = {}) {
  const char* dir = std::getenv("BENCH_RESULTS");
  // Without a results directory there is no report to feed, so nothing is written.
  if (dir == nullptr || *dir == '\0') return;
  Json goal = {{"name", "add_secret into 1,000 secrets (wall, median of fresh-process rounds)"},
               {"value", add_ratio ? Json(*add_ratio) : Json(nullptr)},
               {"text", "\u2264 1.5 \u00d7 its floor (AES-256-GCM + durable replace)"},
               {"met", add_ratio && *add_ratio <= 1.5}};
  if (!error.empty()) goal["error"] = error;
  std::ofstream(fs::path(dir) / "vault.goals.json") << Json::array({goal}).dump(2) << "\n";
}

// Runs this same binary in one of the modes main knows and returns the numbers it printed. A fresh
// exec, not just a fork, gives each run its own untouched heap and library state.
std::map<std::string, double> child(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::exit(3);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    std::vector<char*> argv;
    static std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // Reached only if exec fails. _Exit skips the exit handlers and stdio buffers inherited from
    // the parent, which would otherwise run or be flushed twice.
    std::_Exit(127);
  }
  ::close(pipefd[1]);
  // The parent's write end is closed by now; while it stayed open, read would never report the
  // end. The pipe is drained before waitpid, so a child with much output cannot block on a full
  // pipe while the parent waits for it.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal counts as failure too. The reason goes into the goals file first, so the
  // report shows why there is no figure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %s failed\n", args[0].c_str());
    write_goals(std::nullopt, "the " + args[0] + " run failed");
    std::exit(1);
  }
  std::map<std::string, double> fields;
  std::istringstream in(out);
  std::string pair;
  // "ms=12.500 cpu=11.900" becomes two entries. Words without '=' are skipped, but what follows
  // '=' must be a number, as stod throws on anything else.
  while (in >> pair) {
    const auto eq = pair.find('=');
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
  }
  return fields;
}

int runner(int rounds) {
  const char* base_env = std::getenv("QUOBE_BENCH_DIR");
  const fs::path base = base_env ? fs::path(base_env) : fs::temp_directory_path();
  // mkdtemp fills in the X's in place, so it needs a writable string rather than a literal.
  std::string tmpl = (base / "quobe-vault-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path home100 = root / "v100", home1000 = root / "v1000";
  fs::create_directories(home100);
  fs::create_directories(home1000);
  child({"setup", home100.string(), "100"});
  child({"setup", home1000.string(), "1000"});

  std::vector<double> plain, ours, unlock, peak, add, floor, plain_cpu, ours_cpu, unlock_cpu;
  // One run of each kind per round spreads a slow spell of the machine over all of them, instead
  // of spoiling one kind's figures and so its ratio.
  for (int i = 0; i < rounds; ++i) {
    auto p = child({"plain-argon2"});
    plain.push_back(p["ms"]);
    plain_cpu.push_back(p["cpu"]);
    auto u = child({"unlock", home100.string()});
    unlock.push_back(u["ms"]);
    unlock_cpu.push_back(u["cpu"]);
    peak.push_back(u["peak_delta_kib"] / 1024.0);
    auto o = child({"our-argon2"});
    ours.push_back(o["ms"]);
    ours_cpu.push_back(o["cpu"]);
    auto a = child({"add", home1000.string(), "15"});
    add.push_back(a["ms"]);
    floor.push_back(a["floor_ms"]);
  }
  fs::remove_all(root);

  // Times are judged by their median, memory by its worst round. Taking the maximum needs at least
  // one round, which main guarantees.
  const double p = median(plain), o = median(ours), u = median(unlock), m = *std::max_element(peak.begin(), peak.end());
  // Medians of medians: each child has already reduced its 15 adds to one figure.
  const double ad = median(add), fl = median(floor);
  const double pc = median(plain_cpu), oc = median(ours_cpu), uc = median(unlock_cpu);
  std::printf("vault benchmarks, medians of %d fresh-process rounds (files in %s)\n", rounds, base.c_str());
  std::printf("                                         wall clock               CPU time (user + sys)\n");
  std::printf("  Argon2id, system library, plain      %8.2f ms               %8.2f ms\n", p, pc);
  // The label names the widest vector set this CPU offers; it is not asked of the crypto code.
  std::printf("  Argon2id, ours (%-7s, huge pages) %8.2f ms  ratio %.2f   %8.2f ms  ratio %.2f  (of plain)\n",
              __builtin_cpu_supports("avx512f") ? "AVX-512"
              : __builtin_cpu_supports("avx2")  ? "AVX2"
                                                : "SSE2",
              o, o / p, oc, oc / pc);
  std::printf(
      "  unlock_vault, 100 secrets            %8.2f ms  ratio %.2f   %8.2f ms  ratio %.2f  (of one plain Argon2id; "
      "budget 0.80)\n",
      u, u / p, uc, uc / pc);
  std::printf(
      "  add_secret into 1,000 secrets        %8.3f ms   ratio %.2f of GCM + replace floor %.3f ms (budget 1.50)\n", ad,
      ad / fl, fl);
  const auto [add_min, add_max] = std::minmax_element(add.begin(), add.end());
  const auto [floor_min, floor_max] = std::minmax_element(floor.begin(), floor.end());
  std::printf(
      "    spread over the rounds (min / median / max ms): add_secret %.3f / %.3f / %.3f,"
      " floor %.3f / %.3f / %.3f; ratio of medians %.2f\n",
      *add_min, ad, *add_max, *floor_min, fl, *floor_max, ad / fl);
  std::printf("  unlock peak memory above idle (max)  %8.2f MiB  budget 27.00 MiB\n", m);
  write_goals(ad / fl);
  // Only wall-clock ratios count here; the CPU ratios and the comparison of the two Argon2 builds
  // are for information. An unlock of 21 ms against a plain 30 ms gives 0.70 and passes. The
  // verdict is printed, and the exit status stays 0 either way.
  const bool ok = u / p <= 0.8 && ad / fl <= 1.5 && m <= 27.0;
  std::printf("%s\n", ok ? "all within budget" : "OVER BUDGET");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The mode names and argument counts must match what runner passes to child(). Anything else
  // falls through to the runner.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setup" && argc == 4) return run_setup(argv[2], std::atoi(argv[3]));
  if (mode == "plain-argon2") return run_plain_argon2();
  if (mode == "our-argon2") return run_our_argon2();
  if (mode == "unlock" && argc == 3) return run_unlock(argv[2]);
  if (mode == "add" && argc == 4) return run_add(argv[2], std::atoi(argv[3]));
  logging::init();
  // atoi gives 0 for text that is not a number, and max lifts that to one round; with no argument
  // there are 7.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  return runner(rounds);
}
