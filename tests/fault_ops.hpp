#pragma once
// Fails one step of every durable file replacement on purpose, through the one seam under
// them all (base::FileOps): a write (at once, or after half of its bytes got through), the
// file's fsync, the rename, or the directory's fsync.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/files.hpp"

namespace quobe::test {

enum class Step { None, Write, PartialWrite, FileSync, Rename, DirSync };

// While it lives, every replacement step named `step` fails with `err`; other steps run.
class FailStep {
 public:
  explicit FailStep(Step step = Step::None, int err = 0) {
    state() = State{};
    state().step = step;
    state().err = err;
    base::set_file_ops(&kOps);
  }
  ~FailStep() {
    base::set_file_ops(nullptr);
    state().before_rename = nullptr;
  }
  FailStep(const FailStep&) = delete;
  FailStep& operator=(const FailStep&) = delete;

  // Runs `fn` right before every rename whose flags include `flags` (0: any), with that
  // rename's target name: another program's write landing between a check and the rename
  // that follows it.
  void before_rename(unsigned flags, std::function<void(const char* to)> fn) {
    state().before_flags = flags;
    state().before_rename = std::move(fn);
  }

  int hits() const { return state().hits; }
  int file_syncs() const { return state().file_syncs; }
  int dir_syncs() const { return state().dir_syncs; }

 private:
  struct State {
    Step step = Step::None;
    int err = 0;
    int hits = 0;
    int file_syncs = 0;
    int dir_syncs = 0;
    bool partial_done = false;
    unsigned before_flags = 0;
    std::function<void(const char* to)> before_rename;
  };
  static State& state() {
    static State s;
    return s;
  }
  static int fail() {
    ++state().hits;
    errno = state().err;
    return -1;
  }
  static ssize_t write(int fd, const void* data, std::size_t size) {
    State& s = state();
    if (s.step == Step::PartialWrite && !s.partial_done && size > 1) {
      s.partial_done = true;
      return ::write(fd, data, size / 2);
    }
    if (s.step == Step::Write || s.step == Step::PartialWrite) return fail();
    return ::write(fd, data, size);
  }
  static int fsync(int fd) {
    struct stat st {};
    const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ++(dir ? state().dir_syncs : state().file_syncs);
    if (state().step == (dir ? Step::DirSync : Step::FileSync)) return fail();
    return ::fsync(fd);
  }
  static int rename(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    State& s = state();
    if (s.before_rename && (s.before_flags == 0 || (flags & s.before_flags) != 0)) s.before_rename(to);
    if (s.step == Step::Rename) return fail();
    return ::renameat2(from_dir, from, to_dir, to, flags);
  }
  static constexpr base::FileOps kOps{&write, &fsync, &rename};
};

}  // namespace quobe::test
