#pragma once
// Temporary directories and a temporary XDG data home for the vault tests.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quobe::test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quobe-vault-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Points XDG_DATA_HOME at a fresh directory while it lives.
struct TempDataHome {
  TempDir home;
  std::optional<std::string> previous;
  TempDataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
    ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  }
  ~TempDataHome() {
    if (previous) {
      ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  std::filesystem::path data_dir() const { return home.path / "tovrin-quobe"; }
};

}  // namespace quobe::test
