#pragma once
// The page's key-value settings, kept as one JSON object in "settings.json". The file is
// read once when the store opens; every set rewrites it at once through a temporary file
// (write, fsync, rename, fsync the directory), so a crash leaves either the old or the new
// file and never a torn one. A file that is not a JSON object is moved aside to
// "settings.json.bak" and the store starts empty rather than refusing to open.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace quobe::settings_store {

using Json = nlohmann::ordered_json;

inline constexpr const char* kFileName = "settings.json";

// The directory named by the application id in the user's data home:
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share.
std::filesystem::path settings_dir();

struct SettingsStore {
  std::filesystem::path file;
  Json entries = Json::object();

  // The stored value, or none when the key is absent.
  std::optional<Json> get(std::string_view key) const;
  // Stores the value and saves the file; on failure the file and the entries keep their
  // previous contents.
  Status set(std::string_view key, Json value);
};

// Opens the store at `file`, creating its directory. A missing file gives an empty store
// (nothing is written until the first set).
Result<SettingsStore> open_store(std::filesystem::path file);

}  // namespace quobe::settings_store
