#pragma once
// What the fuzz targets share: a failed property aborts (the fuzzer keeps the input), and
// a private data home so nothing outside a temporary directory is ever touched.
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace quobe::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Points HOME and XDG_DATA_HOME into a fresh temporary directory for the rest of the run
// and silences the logs; returns that directory. The directory is removed at exit.
inline std::filesystem::path private_home() {
  static const std::filesystem::path root = [] {
    spdlog::set_level(spdlog::level::off);
    // Memory-backed when the machine has it: the data directory is rewritten and fsynced
    // on nearly every input of some targets.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "quobe-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::filesystem::path r = tmpl;
    std::filesystem::create_directories(r / "home");
    ::setenv("HOME", (r / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
    static const std::string kept = r.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return r;
  }();
  return root;
}

// The data directory inside private_home() (the notes store's own name for it).
inline std::filesystem::path data_dir() {
  return private_home() / "data" / "tovrin-quobe";
}

}  // namespace quobe::fuzz
