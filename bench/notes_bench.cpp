// Notes store against the floor of doing the same file work by hand, measured in one run.
// Each pair is timed as the minimum over repetitions run in shuffled order (the least
// disturbed run on a shared machine), and the ratios are printed at the end with the targets they must meet.
// Listing and archiving work on cached files, so they are compared by CPU time: on a busy
// machine their wall time is mostly waiting for a core. Writing waits for the disk, so it is
// compared by wall time.
//
// The files live under $QUOBE_BENCH_DIR (default: $TMPDIR or /tmp); put it on the disk the
// notes will live on, since an in-memory file system makes fsync free.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "filesystem/filesystem.hpp"

namespace fs = std::filesystem;
namespace notes = quobe::filesystem;

namespace {

constexpr int kRepetitions = 15;

fs::path g_root;

fs::path corpus_home(const std::string& name) {
  return g_root / name;
}
fs::path corpus_notes(const std::string& name) {
  return corpus_home(name) / "tovrin-quobe" / "notes";
}

// `count` files named prefix + index + ".md", each `size` bytes of Markdown-like text.
void make_corpus(const std::string& name, int count, std::size_t size, const std::string& prefix) {
  fs::path dir = corpus_notes(name);
  fs::create_directories(dir);
  std::string body = "# A note\n\n";
  while (body.size() < size) body += "Some words of a note, with a list:\n- one\n- two\n";
  body.resize(size);
  for (int i = 0; i < count; ++i) std::ofstream(dir / (prefix + std::to_string(i) + ".md"), std::ios::binary) << body;
}

void use_corpus(const std::string& name) {
  ::setenv("XDG_DATA_HOME", corpus_home(name).c_str(), 1);
}

std::string corpus_name(const char* what, std::int64_t count) {
  return std::string(what) + std::to_string(count);
}

// ---- list_notes ------------------------------------------------------------------------------

void BM_ListNotes(benchmark::State& state) {
  use_corpus(corpus_name("list", state.range(0)));
  for (auto _ : state) {
    auto listed = notes::list_notes();
    if (!listed || listed->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}

// readdir + stat + read of the same files, each body kept in a string as any listing must.
void BM_ListFloor(benchmark::State& state) {
  fs::path dir = corpus_notes(corpus_name("list", state.range(0)));
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> out;
    DIR* d = ::opendir(dir.c_str());
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC);
      std::string body(static_cast<std::size_t>(st.st_size), '\0');
      ssize_t n = ::read(fd, body.data(), body.size());
      ::close(fd);
      body.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      out.emplace_back(e->d_name, std::move(body));
    }
    ::closedir(d);
    benchmark::DoNotOptimize(out);
  }
}

// The command as the page calls it, JSON included: what the page waits for at start.
void BM_ListNotesCommand(benchmark::State& state) {
  use_corpus(corpus_name("list", state.range(0)));
  quobe::test::Harness h;
  for (auto _ : state) {
    auto reply = h.call("list_notes");
    if (!reply || !reply->ok) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(reply);
  }
}

// ---- write_note ------------------------------------------------------------------------------

const std::string& note_4k() {
  static const std::string body = [] {
    std::string b;
    while (b.size() < 4096) b += "A line of a saved note that is being edited. ";
    b.resize(4096);
    return b;
  }();
  return body;
}

void BM_WriteNote(benchmark::State& state) {
  use_corpus("write");
  const std::optional<std::string> previous = "vault_bench.md";
  for (auto _ : state) {
    auto written = notes::write_note("bench", note_4k(), false, previous);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}

// write-temp + fsync + rename + fsync(dir), done directly.
void BM_WriteFloor(benchmark::State& state) {
  fs::path dir = corpus_notes("write");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string& body = note_4k();
  for (auto _ : state) {
    int fd = ::openat(dfd, ".floor.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
              ::fsync(fd) == 0 && ::close(fd) == 0 && ::renameat(dfd, ".floor.tmp", dfd, "vault_floor.md") == 0 &&
              ::fsync(dfd) == 0;
    if (!ok) state.SkipWithError("floor write failed");
  }
  ::close(dfd);
}

// ---- archive_notes ---------------------------------------------------------------------------

void BM_ArchiveNone(benchmark::State& state) {
  use_corpus(corpus_name("archive", state.range(0)));
  for (auto _ : state) {
    auto moved = notes::archive_stale_ephemeral_notes();
    if (!moved || *moved != 0) state.SkipWithError("archiving failed or moved something");
  }
}

// readdir + stat of the same files.
void BM_ArchiveFloor(benchmark::State& state) {
  fs::path dir = corpus_notes(corpus_name("archive", state.range(0)));
  for (auto _ : state) {
    DIR* d = ::opendir(dir.c_str());
    int dfd = ::dirfd(d);
    std::uint64_t newest = 0;
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
        newest = std::max<std::uint64_t>(newest, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
      }
    }
    ::closedir(d);
    benchmark::DoNotOptimize(newest);
  }
}

double min_of(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void configure(benchmark::internal::Benchmark* b) {
  b->Repetitions(kRepetitions)->MinTime(0.2)->ComputeStatistics("min", min_of)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ListNotes)->Arg(1000)->Arg(10000)->Apply(configure);
BENCHMARK(BM_ListFloor)->Arg(1000)->Arg(10000)->Apply(configure);
BENCHMARK(BM_ListNotesCommand)->Arg(1000)->Arg(10000)->Apply(configure);
BENCHMARK(BM_WriteNote)->Apply(configure)->UseRealTime();
BENCHMARK(BM_WriteFloor)->Apply(configure)->UseRealTime();
BENCHMARK(BM_ArchiveNone)->Arg(10000)->Apply(configure);
BENCHMARK(BM_ArchiveFloor)->Arg(10000)->Apply(configure);

struct Times {
  double real = 0, cpu = 0;
};

// Keeps the "min" aggregate of every benchmark, keyed by "Name/args".
class MinCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Times> mins;
  std::string errors;  // of the listing's benchmarks that could not run
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool listing = r.run_name.function_name.starts_with("BM_List");
      if (listing && r.error_occurred && errors.find(r.error_message) == std::string::npos) {
        errors += (errors.empty() ? "" : "; ") + r.run_name.function_name + ": " + r.error_message;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
        std::string key = r.run_name.function_name.substr(3);  // drop "BM_"
        if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
        mins[key] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// For `make bench`'s report: the goal of the listing as the page gets it, in
// $BENCH_RESULTS/notes.goals.json.
void write_goals(const std::map<std::string, Times>& m, const std::string& errors) {
  const char* dir = std::getenv("BENCH_RESULTS");
  if (dir == nullptr || *dir == '\0') return;
  nlohmann::json goal = {{"name", "list_notes with its JSON, 10,000 notes of 2 KiB (CPU, min of runs)"},
                         {"text", "\u2264 1.5 \u00d7 the file-system floor"},
                         {"value", nullptr},
                         {"met", false}};
  auto o = m.find("ListNotesCommand/10000");
  auto f = m.find("ListFloor/10000");
  if (o != m.end() && f != m.end() && f->second.cpu > 0 && errors.empty()) {
    const double ratio = o->second.cpu / f->second.cpu;
    goal["value"] = ratio;
    goal["met"] = ratio <= 1.5;
  } else {
    goal["error"] = errors.empty() ? "not measured (filtered out?)" : errors;
  }
  std::ofstream(fs::path(dir) / "notes.goals.json") << nlohmann::json::array({goal}).dump(2) << "\n";
}

int print_ratios(const std::map<std::string, Times>& m) {
  struct Ratio {
    const char* label;
    const char* ours;
    const char* floor;
    bool by_cpu;
    double target;  // 0: for information
  };
  const Ratio ratios[] = {
      {"list_notes, 1,000 notes of 2 KiB", "ListNotes/1000", "ListFloor/1000", true, 1.3},
      {"list_notes, 10,000 notes of 2 KiB", "ListNotes/10000", "ListFloor/10000", true, 1.3},
      {"write_note, one durable 4 KiB note", "WriteNote", "WriteFloor", false, 1.2},
      {"archive_notes, 10,000 fresh drafts", "ArchiveNone/10000", "ArchiveFloor/10000", true, 1.3},
      {"(list_notes command, JSON included, 1,000)", "ListNotesCommand/1000", "ListFloor/1000", true, 0},
      {"list_notes command, JSON included, 10,000", "ListNotesCommand/10000", "ListFloor/10000", true, 1.5},
  };
  int failures = 0;
  std::printf("\n%-44s %5s %12s %12s %7s %7s %11s\n", "min of runs", "by", "ours us", "floor us", "ratio", "target",
              "wall ratio");
  for (const auto& r : ratios) {
    auto o = m.find(r.ours);
    auto f = m.find(r.floor);
    if (o == m.end() || f == m.end()) continue;  // filtered out on the command line
    double ours = r.by_cpu ? o->second.cpu : o->second.real;
    double floor = r.by_cpu ? f->second.cpu : f->second.real;
    double ratio = ours / floor;
    bool ok = r.target == 0 || ratio <= r.target;
    failures += ok ? 0 : 1;
    char target[16] = "-";
    if (r.target != 0) std::snprintf(target, sizeof target, "%.1f", r.target);
    std::printf("%-44s %5s %12.1f %12.1f %7.2f %7s %11.2f%s\n", r.label, r.by_cpu ? "cpu" : "wall", ours, floor, ratio,
                target, o->second.real / f->second.real, ok ? "" : "  OVER");
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("QUOBE_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(dir ? dir : (tmp && *tmp ? tmp : "/tmp")) + "/quobe-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  g_root = pattern;
  ::setenv("HOME", g_root.c_str(), 1);

  // Repetitions of all benchmarks run shuffled, so a noisy spell hits ours and the floor alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  make_corpus("list1000", 1000, 2048, "vault_");
  make_corpus("list10000", 10000, 2048, "vault_");
  make_corpus("archive10000", 10000, 64, "temp_");
  fs::create_directories(corpus_notes("write"));

  MinCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int over = print_ratios(reporter.mins);
  write_goals(reporter.mins, reporter.errors);

  std::printf(over == 0 ? "all ratios within their targets\n" : "%d ratio(s) over target\n", over);

  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;  // a report, not a gate: the other benchmarks still run
}
