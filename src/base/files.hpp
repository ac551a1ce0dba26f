#pragma once
// Files read whole and files replaced durably: the one way any module writes a file it
// must not lose (a note, the vault, its configuration, the settings, the executable).
//
// A replacement creates a fresh temporary file beside the target with its final mode,
// before any byte goes in; writes and fsyncs it; renames it onto the target; fsyncs the
// directory. A crash or a failed step leaves the former file or the new one, never a torn
// one, and a failure before the rename removes the temporary again. The system calls of
// those steps go through one table, FileOps, which tests replace to fail a step on purpose.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quobe::base {

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int fd = -1);
  int release();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads the rest of an open regular file; `size_hint` avoids regrowing the buffer. Stops
// once more than `max` bytes are in, so a file that keeps growing cannot take all memory.
// The error is the system's text.
Result<std::string> read_fd(int fd, std::size_t size_hint = 0, std::size_t max = SIZE_MAX - 1);
// Reads a whole file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path);
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// A file's version: a 64-bit hash of its bytes as 16 hex digits. Cheap next to reading the
// bytes, so a listing of every note can give each one without slowing down.
std::string content_version(std::string_view bytes);

// What a name in a directory holds at one moment.
struct Snapshot {
  enum class Kind { Missing, Bytes, Unreadable };
  Kind kind = Kind::Missing;
  std::string bytes;
};
// Reads `name` in the directory `dir`, following a link.
Snapshot snapshot_at(int dir, const char* name);
// Whether a name still holds what a caller based its change on.
using Expected = std::function<bool(const Snapshot&)>;

// The system calls under every replacement step.
struct FileOps {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);  // the file's, then the directory's
  // renameat2(): flags 0 replaces the target, RENAME_NOREPLACE refuses an existing one.
  int (*rename)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
};
const FileOps& system_file_ops();
// Test seam: every later step calls `ops`; null puts the system's calls back.
void set_file_ops(const FileOps* ops);

// Changed: the target no longer held what the caller's check expected; nothing was replaced.
enum class FileStep { OpenDir, Create, Write, Sync, Close, Rename, SyncDir, Changed };

struct FileError {
  FileStep step;
  int err;           // errno of the failed call
  std::string temp;  // the temporary file's path, empty before it was named
  // The new file has its name; only syncing the directory failed.
  bool renamed() const { return step == FileStep::SyncDir; }
  std::string text() const;  // the system's text for err
};

// How the temporary file is named and created.
struct TempSpec {
  // A fixed name beside the target (a stale file of that name is removed first), or with
  // `unique` the prefix of a fresh name "<prefix><pid>-<n>.tmp".
  std::string name;
  bool unique = false;
  mode_t mode = 0600;
  // False: the umask narrows `mode`, as for any new file.
  bool exact_mode = true;
};

// One durable replacement inside one directory, in steps, so that a caller can choose the
// final name once the content is safe. A temporary that was never renamed is removed.
class AtomicWrite {
 public:
  explicit AtomicWrite(const std::filesystem::path& dir);
  ~AtomicWrite();
  AtomicWrite(const AtomicWrite&) = delete;
  AtomicWrite& operator=(const AtomicWrite&) = delete;

  // Creates the temporary, writes `data`, fsyncs and closes it.
  std::optional<FileError> write(const TempSpec& temp, std::span<const std::uint8_t> data);
  // Renames the temporary onto `name`. Without `replace` an existing name is refused with
  // EEXIST and the temporary stays for another try.
  std::optional<FileError> rename_to(std::string_view name, bool replace);
  // Renames the temporary onto `name` only while `name` still holds what `expected` accepts
  // (nothing there counts too). The check is made right before the rename, and the rename
  // exchanges the two names, so that the file it displaces is checked once more: an outside
  // write that landed between check and rename is put back in place. Either way the caller
  // learns it as FileStep::Changed, and nothing of the other writer is lost.
  std::optional<FileError> rename_over_if(std::string_view name, const Expected& expected);
  // fsyncs the directory, so the rename survives a crash. A file system that cannot sync a
  // directory at all counts as done: the rename is as durable as it gets there.
  std::optional<FileError> sync_dir();

 private:
  std::optional<FileError> fail(FileStep step, int err);
  std::filesystem::path dir_;
  Fd dirfd_;
  int open_err_ = 0;
  std::string temp_;  // name inside dir_ while it waits for its rename
  ino_t temp_ino_ = 0;
};

// The whole replacement of `path` with `data`.
std::optional<FileError> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                      const TempSpec& temp);

// Moves `from` to `to` (each relative to its directory descriptor) unless `to` exists; 0 or
// the errno (EEXIST when the name is taken). Works on file systems without RENAME_NOREPLACE.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// Removes `name` from the directory `dir` only while it holds what `expected` accepts. The
// file is first moved aside under a hidden name, so that what is checked is what gets
// removed. A file that changed goes back to its name, or when that name was taken meanwhile,
// to "<stem> (conflict copy N).md". 0 when removed, ESTALE when it changed and was kept,
// ENOENT when nothing was there, or another errno.
int remove_if_unchanged(int dir, const std::string& name, const Expected& expected);

// fsyncs a directory; the error is the system's text.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace quobe::base
