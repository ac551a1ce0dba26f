#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/text.hpp"

namespace quobe::base {
namespace {

ssize_t sys_write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int sys_rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

std::atomic<const FileOps*> g_ops{nullptr};

const FileOps& ops() {
  const FileOps* o = g_ops.load();
  return o != nullptr ? *o : system_file_ops();
}

// Opening never blocks, even when a name turns out to be a FIFO.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A directory that cannot sync (some network and FUSE file systems) is not an error.
bool cannot_sync_dir(int err) {
  return err == EINVAL || err == ENOTSUP;
}

// Keeps the file `from` visible beside `name` under the first free "<stem> (conflict copy N)"
// name; 0 or the errno.
int keep_beside(int dir, const char* from, const std::string& name) {
  std::string_view stem = name;
  std::string_view tail;
  if (stem.ends_with(".md")) stem.remove_suffix(3), tail = ".md";
  for (int n = 1; n <= 1000; ++n) {
    std::string target(stem);
    target.append(" (conflict copy ").append(std::to_string(n)).append(")").append(tail);
    const int err = rename_no_replace(dir, from, dir, target.c_str());
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

std::string aside_name() {
  static std::atomic<unsigned> counter{0};
  return ".quobe-aside-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

}  // namespace

std::string content_version(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  XXH64_hash_t h = XXH3_64bits(bytes.data(), bytes.size());
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xf];
  return out;
}

Snapshot snapshot_at(int dir, const char* name) {
  Fd fd(::openat(dir, name, kReadFlags));
  if (!fd.ok()) return {errno == ENOENT ? Snapshot::Kind::Missing : Snapshot::Kind::Unreadable, {}};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Snapshot::Kind::Unreadable, {}};
  Result<std::string> bytes = read_fd(fd.get(), static_cast<std::size_t>(st.st_size));
  if (!bytes) return {Snapshot::Kind::Unreadable, {}};
  return {Snapshot::Kind::Bytes, std::move(*bytes)};
}

int remove_if_unchanged(int dir, const std::string& name, const Expected& expected) {
  const std::string aside = aside_name();
  // Moving it aside first: a file renamed over the name after this is not the one removed.
  if (ops().rename(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    if (const int e = rename_no_replace(dir, name.c_str(), dir, aside.c_str()); e != 0) return e;
  }
  if (expected(snapshot_at(dir, aside.c_str()))) {
    return ::unlinkat(dir, aside.c_str(), 0) == 0 ? 0 : errno;
  }
  int err = rename_no_replace(dir, aside.c_str(), dir, name.c_str());
  if (err == EEXIST) err = keep_beside(dir, aside.c_str(), name);
  return err == 0 ? ESTALE : err;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<std::string> read_fd(int fd, std::size_t size_hint, std::size_t max) {
  std::string out;
  out.resize(std::min(size_hint, max) + 1);  // one spare byte sees a file that grew meanwhile
  std::size_t used = 0;
  for (;;) {
    if (used > max) break;
    if (used == out.size()) out.resize(std::min(out.size() * 2 + 4096, max + 1));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: no need for one more call to see it.
    if (used < out.size()) break;
  }
  out.resize(used);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), kReadFlags));
  if (!fd.ok()) return make_error(errno_text(errno));
  struct stat st {};
  const std::size_t hint = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return read_fd(fd.get(), hint);
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  Result<std::string> text = read_file(path);
  if (!text) return make_error(text.error());
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

const FileOps& system_file_ops() {
  static const FileOps system{&sys_write, &::fsync, &sys_rename};
  return system;
}

void set_file_ops(const FileOps* o) {
  g_ops.store(o);
}

std::string FileError::text() const {
  return errno_text(err);
}

AtomicWrite::AtomicWrite(const std::filesystem::path& dir)
    : dir_(dir.empty() ? std::filesystem::path(".") : dir),
      dirfd_(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!dirfd_.ok()) open_err_ = errno;
}

AtomicWrite::~AtomicWrite() {
  if (!temp_.empty() && dirfd_.ok()) ::unlinkat(dirfd_.get(), temp_.c_str(), 0);
}

std::optional<FileError> AtomicWrite::fail(FileStep step, int err) {
  FileError e{step, err, temp_.empty() ? std::string() : (dir_ / temp_).string()};
  if (step != FileStep::SyncDir && step != FileStep::Rename && !temp_.empty()) {
    ::unlinkat(dirfd_.get(), temp_.c_str(), 0);
    temp_.clear();
  }
  return e;
}

std::optional<FileError> AtomicWrite::write(const TempSpec& spec, std::span<const std::uint8_t> data) {
  if (!dirfd_.ok()) return FileError{FileStep::OpenDir, open_err_, {}};
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  Fd fd;
  std::string name;
  if (spec.unique) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000 && !fd.ok(); ++attempt) {
      name = spec.name + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
      fd.reset(::openat(dirfd_.get(), name.c_str(), kCreate, spec.mode));
      if (!fd.ok() && errno != EEXIST) break;
    }
  } else {
    name = spec.name;
    // A fresh file, so it has its mode from the first byte whatever a stale temporary had.
    if (::unlinkat(dirfd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(FileStep::Create, errno);
    fd.reset(::openat(dirfd_.get(), name.c_str(), kCreate, spec.mode));
  }
  if (!fd.ok()) return FileError{FileStep::Create, errno, (dir_ / name).string()};
  temp_ = name;
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0) temp_ino_ = st.st_ino;
  if (spec.exact_mode && ::fchmod(fd.get(), spec.mode) != 0) return fail(FileStep::Create, errno);

  const FileOps& o = ops();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = o.write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FileStep::Write, errno);
    }
    if (n == 0) return fail(FileStep::Write, EIO);
    done += static_cast<std::size_t>(n);
  }
  if (o.fsync(fd.get()) != 0) return fail(FileStep::Sync, errno);
  if (::close(fd.release()) != 0) return fail(FileStep::Close, errno);
  return std::nullopt;
}

std::optional<FileError> AtomicWrite::rename_to(std::string_view name, bool replace) {
  const std::string target(name);
  int err = 0;
  if (replace) {
    if (ops().rename(dirfd_.get(), temp_.c_str(), dirfd_.get(), target.c_str(), 0) != 0) err = errno;
  } else {
    err = rename_no_replace(dirfd_.get(), temp_.c_str(), dirfd_.get(), target.c_str());
  }
  if (err == 0) {
    temp_.clear();
    return std::nullopt;
  }
  FileError e{FileStep::Rename, err, (dir_ / temp_).string()};
  // A taken name leaves the temporary for the next name; any other failure ends the write.
  if (err != EEXIST) {
    ::unlinkat(dirfd_.get(), temp_.c_str(), 0);
    temp_.clear();
  }
  return e;
}

std::optional<FileError> AtomicWrite::rename_over_if(std::string_view name, const Expected& expected) {
  const std::string target(name);
  const Snapshot before = snapshot_at(dirfd_.get(), target.c_str());
  if (!expected(before)) return fail(FileStep::Changed, ESTALE);
  if (before.kind == Snapshot::Kind::Missing) {
    // Claiming a free name cannot displace anything; a file that appears meanwhile wins.
    const int err = rename_no_replace(dirfd_.get(), temp_.c_str(), dirfd_.get(), target.c_str());
    if (err == 0) {
      temp_.clear();
      return std::nullopt;
    }
    return fail(err == EEXIST ? FileStep::Changed : FileStep::Rename, err == EEXIST ? ESTALE : err);
  }
  const int dir = dirfd_.get();
  if (ops().rename(dir, temp_.c_str(), dir, target.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return fail(FileStep::Rename, err);
    // A file system that cannot exchange names: a plain rename, right after the check.
    if (ops().rename(dir, temp_.c_str(), dir, target.c_str(), 0) != 0) return fail(FileStep::Rename, errno);
    temp_.clear();
    return std::nullopt;
  }
  // The temporary's name now holds what the target held at the moment of the exchange.
  if (expected(snapshot_at(dir, temp_.c_str()))) {
    ::unlinkat(dir, temp_.c_str(), 0);
    temp_.clear();
    return std::nullopt;
  }
  // Another writer got in between the check and the exchange: its file goes back.
  if (ops().rename(dir, temp_.c_str(), dir, target.c_str(), RENAME_EXCHANGE) != 0) {
    // Ours stays in place; theirs is kept beside it.
    const int err = errno;
    (void)keep_beside(dir, temp_.c_str(), target);
    temp_.clear();
    return FileError{FileStep::Changed, err, {}};
  }
  struct stat st {};
  const bool ours = ::fstatat(dir, temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == temp_ino_;
  // Not ours: a third write replaced the name while it held ours. Neither of theirs is lost.
  if (!ours) {
    (void)keep_beside(dir, temp_.c_str(), target);
    temp_.clear();
  }
  return fail(FileStep::Changed, ESTALE);
}

std::optional<FileError> AtomicWrite::sync_dir() {
  if (ops().fsync(dirfd_.get()) != 0 && !cannot_sync_dir(errno)) return FileError{FileStep::SyncDir, errno, {}};
  return std::nullopt;
}

std::optional<FileError> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                      const TempSpec& temp) {
  AtomicWrite file(path.parent_path());
  if (auto e = file.write(temp, data)) return e;
  if (auto e = file.rename_to(path.filename().native(), true)) return e;
  return file.sync_dir();
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (ops().rename(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  ::unlinkat(from_dir, from, 0);
  return 0;
}

Status sync_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok() || (ops().fsync(fd.get()) != 0 && !cannot_sync_dir(errno))) return make_error(errno_text(errno));
  return {};
}

}  // namespace quobe::base
