// is_sensitive on 20,000-byte texts against one memchr pass plus a 256-entry byte count over
// the same bytes. Budget: at most 3 times that baseline for prose and for token-like text;
// the stress input, built of back-to-back near-misses of the patterns, is reported only.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "clipboard_filter/clipboard_filter.hpp"

namespace {

constexpr std::size_t kSize = 20000;
constexpr double kBudget = 3.0;

std::string fill(const std::string& unit) {
  std::string s;
  while (s.size() < kSize) s += unit;
  s.resize(kSize);
  return s;
}

std::string random_text(const std::string& alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(kSize, ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// Prose ends at the white-space rule; a token-like run without spaces goes through every
// scan; the near misses make the pattern search verify at almost every byte.
const std::map<std::string, std::string>& inputs() {
  static const std::map<std::string, std::string> m = {
      {"prose", fill("The quick brown fox jumps over the lazy dog; meanwhile a scribe records the day's tasks. ")},
      {"token_run", random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 1)},
      {"stress", fill("mongodb+srv:/sk-anT_postgres:/Secret-keY AKI Bearer-")},
  };
  return m;
}

void BM_IsSensitive(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(quobe::clipboard_filter::is_sensitive(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MemchrAndCount(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const void* hit = std::memchr(text.data(), '\x01', text.size());
    benchmark::DoNotOptimize(hit);
    std::array<std::uint32_t, 256> counts{};
    for (char c : text) ++counts[static_cast<unsigned char>(c)];
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, text] : inputs()) {
    benchmark::RegisterBenchmark(("is_sensitive/" + name).c_str(), BM_IsSensitive, text);
    benchmark::RegisterBenchmark(("baseline/" + name).c_str(), BM_MemchrAndCount, text);
  }
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  bool within = true;
  std::printf("\nis_sensitive on %zu bytes / (memchr + byte count), CPU time, budget %.1f:\n", kSize, kBudget);
  for (const auto& [name, text] : inputs()) {
    auto a = reporter.ns.find("is_sensitive/" + name), b = reporter.ns.find("baseline/" + name);
    if (a == reporter.ns.end() || b == reporter.ns.end()) continue;
    const double ratio = a->second / b->second;
    const bool judged = name != "stress";
    if (judged) within = within && ratio <= kBudget;
    std::printf("  %-10s %8.2f us vs %8.2f us  ratio %.2f  %s\n", name.c_str(), a->second / 1000, b->second / 1000,
                ratio,
                !judged            ? "(not budgeted)"
                : ratio <= kBudget ? "ok"
                                   : "OVER BUDGET");
  }
  return within ? 0 : 1;
}
