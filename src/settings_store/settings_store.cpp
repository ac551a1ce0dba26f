#include "settings_store/settings_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "build_config.hpp"
#include "logging/logging.hpp"

namespace quobe::settings_store {
namespace fs = std::filesystem;

namespace {

std::string sys_error(int err) {
  return std::generic_category().message(err);
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

Status fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error("open directory " + dir.string() + ": " + sys_error(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return make_error("fsync directory " + dir.string() + ": " + sys_error(err));
  return {};
}

// Creates the temporary file afresh: O_EXCL never opens a file that is there already and
// O_NOFOLLOW never follows a link planted in its place, so nothing is written through one.
// What a crash (or someone else) left at the name is removed once first: unlink takes a
// link itself away, never its target.
int create_fresh(const fs::path& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), kFlags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(tmp.c_str(), kFlags, 0600);
}

// Replaces `file` with `text`: temporary file beside it, fsync, rename, fsync the directory.
// The error text names the step that failed.
Status replace_file(const fs::path& file, const std::string& text) {
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = create_fresh(tmp);
  if (fd < 0) return make_error("create " + tmp.string() + ": " + sys_error(errno));
  auto fail = [&](const std::string& step) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return make_error(step + " " + tmp.string() + ": " + sys_error(err));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return fail("write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error("close " + tmp.string() + ": " + sys_error(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error("rename " + tmp.string() + " to " + file.string() + ": " + sys_error(err));
  }
  return fsync_dir(file.parent_path());
}

Result<std::string> read_whole(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(sys_error(errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return make_error(sys_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

fs::path settings_dir() {
  fs::path data_home;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute()) {
    data_home = xdg;
  } else if (fs::path home = home_dir(); !home.empty()) {
    data_home = home / ".local" / "share";
  } else {
    data_home = ".";
  }
  return data_home / build::kAppId;
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return *it;
}

Status SettingsStore::set(std::string_view key, Json value) {
  Json next = entries;
  next[std::string(key)] = std::move(value);
  if (Status s = replace_file(file, next.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); !s)
    return make_error("Failed to save settings: " + s.error());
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
  if (!fs::exists(file, ec)) {
    if (ec) return make_error("Failed to open settings: " + ec.message());
    return store;
  }
  Result<std::string> text = read_whole(file);
  if (!text) return make_error("Failed to read settings: " + file.string() + ": " + text.error());

  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_object()) {
    store.entries = std::move(parsed);
    return store;
  }
  // A damaged file must not take the page down, nor be overwritten by the next set.
  fs::path aside = file;
  aside += ".bak";
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return make_error("Failed to move damaged settings aside to " + aside.string() + ": " + sys_error(errno));
  }
  (void)fsync_dir(file.parent_path());
  logging::get("settings_store")
      .warn("{} is not a JSON object; moved it to {} and starting with empty settings", file.string(), aside.string());
  return store;
}

}  // namespace quobe::settings_store
