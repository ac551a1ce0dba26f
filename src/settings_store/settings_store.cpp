/*
 * Keeps settings as one JSON object in memory and writes the whole object to disk on each change.
 * open_store() loads the file or starts empty, and from then on get() reads memory only while
 * set() replaces the file first and memory second. Errors come back as text naming the step and
 * the path.
 */
#include "settings_store/settings_store.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "build_config.hpp"
#include "logging/logging.hpp"

namespace quobe::settings_store {
namespace fs = std::filesystem;

namespace {

// Each step of a save names itself and the file it failed on.
std::string step_error(const base::FileError& e, const fs::path& file) {
  // Falls back to the name set() asks for, the settings file's own name plus ".tmp", when the
  // error carries none.
  const std::string temp = e.temp.empty() ? fs::path(file).concat(".tmp").string() : e.temp;
  switch (e.step) {
    case base::FileStep::OpenDir:
    case base::FileStep::Create:
      return "create " + temp + ": " + e.text();
    case base::FileStep::Write:
      return "write " + temp + ": " + e.text();
    case base::FileStep::Sync:
      return "fsync " + temp + ": " + e.text();
    case base::FileStep::Close:
      return "close " + temp + ": " + e.text();
    case base::FileStep::Rename:
    case base::FileStep::Changed:
      return "rename " + temp + " to " + file.string() + ": " + e.text();
    case base::FileStep::SyncDir:
      break;
  }
  return "fsync directory " + file.parent_path().string() + ": " + e.text();
}

}  // namespace

fs::path settings_dir() {
  return base::data_home() / build::kAppId;
}

// Returns a copy. A key stored with JSON null yields a value holding null, while an absent key
// yields nothing.
std::optional<Json> SettingsStore::get(std::string_view key) const {
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return *it;
}

Status SettingsStore::set(std::string_view key, Json value) {
  // The change is made on a copy and kept only after replace_file() reports success, so after a
  // failed save get() still answers with the old values.
  Json next = entries;
  next[std::string(key)] = std::move(value);
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  const std::string text = next.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  const std::string temp = fs::path(file).concat(".tmp").filename().string();
  if (auto e = base::replace_file(file, base::as_bytes(text), {temp}))
    return make_error("Failed to save settings: " + step_error(*e, file));
  entries = std::move(next);
  return {};
}

Result<SettingsStore> open_store(fs::path file) {
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return make_error("Failed to open settings: " + file.parent_path().string() + ": " + ec.message());
  }
  SettingsStore store{file, Json::object()};
  // A missing file is a normal first start: nothing is created until the first set().
  if (!fs::exists(file, ec)) {
    if (ec) return make_error("Failed to open settings: " + ec.message());
    return store;
  }
  Result<std::string> text = base::read_file(file);
  if (!text) return make_error("Failed to read settings: " + file.string() + ": " + text.error());

  // With exceptions off, broken text parses to a discarded value. It fails is_object() just as a
  // valid "[1]" does, so both are moved aside.
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_object()) {
    store.entries = std::move(parsed);
    return store;
  }
  // A damaged file must not take the page down, nor be overwritten by the next set.
  fs::path aside = file;
  aside += ".bak";
  // If the move fails, opening fails too, so no store exists whose set() could overwrite the
  // damaged file.
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return make_error("Failed to move damaged settings aside to " + aside.string() + ": " + base::errno_text(errno));
  }
  (void)base::sync_directory(file.parent_path());
  logging::get("settings_store")
      .warn("{} is not a JSON object; moved it to {} and starting with empty settings", file.string(), aside.string());
  return store;
}

}  // namespace quobe::settings_store
