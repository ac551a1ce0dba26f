#include "filesystem/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "logging/logging.hpp"

namespace quobe::filesystem {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDataDirName = "tovrin-quobe";
constexpr std::string_view kDraftPrefix = "temp_";
constexpr std::string_view kSavedPrefix = "vault_";
constexpr std::string_view kOutsideNotes = "Access denied: path outside notes directory";
// Suffixes tried before a name clash is given up (only a directory flooded on purpose gets there).
constexpr int kMaxClashSuffix = 100000;

struct Range {
  char32_t lo, hi;
};
constexpr Range kTitleChars[] = {
#include "filesystem/title_chars.inc"
};

bool keeps(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  auto it = std::upper_bound(std::begin(kTitleChars), std::end(kTitleChars), cp,
                             [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(kTitleChars) && cp <= std::prev(it)->hi;
}

// Whether a title's character stays as it is in the title part (otherwise it becomes `_`).
bool part_keeps(char32_t cp) {
  return cp == '_' || cp == '-' || (cp != base::kBadUtf8 && keeps(cp));
}

// The white space the page trims from both ends of a title.
bool page_trims(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// ---- small POSIX helpers ----------------------------------------------------------------

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Dir open_dir(const fs::path& p) {
  return Dir(::opendir(p.c_str()));
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::uint64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Opening never blocks, even when a name turns out to be a FIFO.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// ---- notes the page can show ------------------------------------------------------------

constexpr std::string_view kNotShownPrefix = "Not shown: ";
constexpr std::string_view kNotUtf8 = "not UTF-8 text";
constexpr std::string_view kTooLarge = "larger than 8 MiB";
constexpr std::string_view kCannotRead = "cannot be read: ";

// Reads a note's body when the page can show it exactly. Otherwise `body` stays empty and
// the result says why (`open_error`: the errno of a failed open, when `fd` is closed).
std::string read_shown_body(const base::Fd& fd, int open_error, const struct stat& st, std::string& body) {
  if (!fd.ok()) return std::string(kCannotRead) + base::errno_text(open_error);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxShownBytes) return std::string(kTooLarge);
  Result<std::string> read = base::read_fd(fd.get(), static_cast<std::size_t>(st.st_size), kMaxShownBytes);
  if (!read) return std::string(kCannotRead) + read.error();
  if (read->size() > kMaxShownBytes) return std::string(kTooLarge);
  if (!base::is_valid_utf8(*read)) return std::string(kNotUtf8);
  body = std::move(*read);
  return {};
}

// The note being saved may only be replaced (or renamed away) when the page could have shown
// it: otherwise the page never had its text and would write something else over it.
Status check_replaceable(const fs::path& dir, const std::optional<std::string>& previous) {
  if (!previous || !validate_note_filename(*previous)) return {};
  fs::path path = dir / *previous;
  base::Fd fd(::open(path.c_str(), kReadFlags));
  int open_error = errno;
  struct stat st;
  if (fd.ok()) {
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  } else if (open_error == ENOENT || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {};  // nothing there to protect
  }
  std::string body;
  std::string why = read_shown_body(fd, open_error, st, body);
  if (why.empty()) return {};
  return make_error("Cannot replace a note that is not shown: " + why);
}

// ---- listing ------------------------------------------------------------------------------

enum class Listed { No, Outside, Yes };

// Opens a listed entry that is a regular file and fills `st`; `fd` stays closed, with
// `open_error` set, when the file cannot be opened. A symbolic link is followed only to a
// file inside the notes directory (`canon_dir`, its canonical path, when known).
Listed open_listed_file(int dirfd, const fs::path& dir, const std::optional<fs::path>& canon_dir, const char* name,
                        unsigned char d_type, struct stat& st, base::Fd& fd, int& open_error) {
  // The listing already names plain files: open them straight away and save a second
  // path lookup. O_NOFOLLOW keeps that promise should the entry be swapped for a link.
  if (d_type == DT_REG) {
    fd.reset(::openat(dirfd, name, kReadFlags | O_NOFOLLOW));
    if (fd.ok()) return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? Listed::Yes : Listed::No;
  }
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Listed::No;
  if (S_ISREG(st.st_mode)) {
    fd.reset(::openat(dirfd, name, kReadFlags | O_NOFOLLOW));
    open_error = errno;
    return Listed::Yes;
  }
  if (!S_ISLNK(st.st_mode) || !canon_dir) return Listed::No;
  std::error_code ec;
  fs::path target = fs::canonical(dir / name, ec);
  if (ec) return Listed::No;  // dangling, or a loop
  if (!within(target, *canon_dir)) return Listed::Outside;
  // The canonical path has no link left in it: what was judged is what gets opened.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Listed::No;
  fd.reset(::open(target.c_str(), kReadFlags | O_NOFOLLOW));
  open_error = errno;
  return Listed::Yes;
}

// ---- data directory -----------------------------------------------------------------------

// Notes and the vault are the user's alone: a directory the app creates for them is 0700.
// Missing ancestors (a data home that does not exist yet) are left to the umask; a
// directory that exists already keeps its mode.
std::error_code create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

// ---- long titles ----------------------------------------------------------------------------

// Room a file name keeps for a clash suffix: `_` and the largest number tried.
constexpr std::size_t kClashSuffixRoom = 7;
static_assert(kMaxClashSuffix <= 999999);

// The longest file name the notes directory takes, in bytes.
std::size_t name_max(const fs::path& dir) {
  long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 && n < 255 ? static_cast<std::size_t>(n) : 255;
}

// The longest start of `title` whose title part has at most `max_bytes`, cut between
// characters and without white space at its end: the page trims the title it sends, and the
// trimmed title must name the same file again.
std::string_view fitting_title(std::string_view title, std::size_t max_bytes) {
  std::size_t part = 0, end = 0, trimmed_end = 0;
  for (std::size_t i = 0, len = 0; i < title.size(); i += len) {
    char32_t cp = base::decode_utf8(title, i, len);
    part += part_keeps(cp) ? len : 1;
    if (part > max_bytes) break;
    end = i + len;
    if (cp == base::kBadUtf8 || !page_trims(cp)) trimmed_end = end;
  }
  return title.substr(0, trimmed_end > 0 ? trimmed_end : end);
}

// ---- writing ------------------------------------------------------------------------------

constexpr std::string_view kTempPrefix = ".quobe-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::uint64_t kAbandonedTempSeconds = 60 * 60;

// The temporary name starts with a dot and does not end in `.md`, so neither the listing
// nor archiving ever takes it for a note or a draft.
std::string with_suffix(std::string_view stem, int n, std::string_view tail) {
  std::string s(stem);
  if (n > 1) s.append("_").append(std::to_string(n));
  s.append(tail);
  return s;
}

// Whether a note file still holds the version a change was based on; a file that is gone
// counts as unchanged (the note is written again under its name).
base::Expected holds_version(std::string version) {
  return [version = std::move(version)](const base::Snapshot& s) {
    if (s.kind == base::Snapshot::Kind::Missing) return true;
    return s.kind == base::Snapshot::Kind::Bytes && base::content_version(s.bytes) == version;
  };
}

std::string changed_on_disk(std::string_view filename) {
  return std::string(kChangedOnDisk) + std::string(filename);
}

// Writes `body` under `stem.md` (or the first free `stem_N.md`) and returns the name used.
// With `expected`, the note being saved (`previous`) is replaced only while it passes.
Result<std::string> store_note(const fs::path& dir, std::string_view stem, std::string_view body,
                               const std::optional<std::string>& previous, const base::Expected* expected) {
  static constexpr std::string_view kCreate = "Failed to create note: ";
  static constexpr std::string_view kWrite = "Failed to write note content: ";
  auto error = [](const base::FileError& e) {
    const bool naming =
        e.step == base::FileStep::OpenDir || e.step == base::FileStep::Create || e.step == base::FileStep::Rename;
    return make_error(std::string(naming ? kCreate : kWrite) + e.text());
  };

  // The note being saved keeps the permissions its file had, as an in-place write or a
  // rename would; a new note is the user's alone.
  base::TempSpec temp{std::string(kTempPrefix), true, 0600, false};
  if (previous && validate_note_filename(*previous)) {
    struct stat st;
    if (::stat((dir / *previous).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      temp.mode = st.st_mode & 0777;
      temp.exact_mode = true;
    }
  }

  base::AtomicWrite file(dir);
  if (auto e = file.write(temp, base::as_bytes(body))) return error(*e);
  std::string name;
  for (int n = 1;; ++n) {
    if (n > kMaxClashSuffix) return make_error(std::string(kCreate) + base::errno_text(EEXIST));
    name = with_suffix(stem, n, ".md");
    const bool saving = previous && name == *previous;
    auto e = saving && expected != nullptr ? file.rename_over_if(name, *expected) : file.rename_to(name, saving);
    if (!e) break;
    if (e->step == base::FileStep::Changed) return make_error(changed_on_disk(name));
    if (e->err != EEXIST) return error(*e);
  }
  if (auto e = file.sync_dir()) return error(*e);
  return name;
}

}  // namespace

// ---- data directory -----------------------------------------------------------------------

fs::path get_quobe_dir() {
  std::optional<fs::path> home = base::home_dir();
  fs::path target = base::data_home() / kDataDirName;
  if (path_exists(target)) return target;

  if (home) {
    fs::path legacy = *home / ".zerizu" / "riruderivov" / "scratch" / "quobe_data";
    if (path_exists(legacy)) {
      std::string error;
      std::error_code ec;
      if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
      if (ec) {
        error = ec.message();
      } else if (::rename(legacy.c_str(), target.c_str()) != 0) {
        error =
            "Could not move legacy data dir to " + base::utf8_lossy(target.native()) + ": " + base::errno_text(errno);
      } else {
        return target;
      }
      logging::get("filesystem").warn("legacy data migration failed: {}", error);
      return legacy;
    }
  }

  std::error_code ec = create_private_dir(target);
  if (ec) logging::get("filesystem").warn("failed to create data directory: {}", ec.message());
  return target;
}

Result<int> lock_data_dir() {
  const fs::path dir = base::data_home();
  const fs::path path = dir / (std::string(kDataDirName) + ".lock");
  const std::string shown = base::utf8_lossy(path.native());
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error("cannot open the lock file " + shown + ": " + base::errno_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    std::string holder;
    if (err == EWOULDBLOCK) {
      char buf[32] = {};
      const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      const std::string_view pid(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos) {
        holder = " (process " + std::string(pid) + ")";
      }
    }
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return make_error("another copy of Tovrin Quobe" + holder + " is using the data in " +
                        base::utf8_lossy(dir.native()) + "; this one quits without touching it");
    }
    return make_error("cannot lock " + shown + ": " + base::errno_text(err));
  }
  // Who holds it, for the message of a copy that is refused.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    logging::get("filesystem").debug("could not note the process id in {}: {}", shown, base::errno_text(errno));
  }
  return fd;
}

namespace {
fs::path subdir(std::string_view name) {
  fs::path p = get_quobe_dir() / name;
  if (!path_exists(p)) (void)create_private_dir(p);
  return p;
}
}  // namespace

fs::path get_notes_dir() {
  return subdir("notes");
}

fs::path get_archive_dir() {
  return subdir("archive");
}

// ---- notes --------------------------------------------------------------------------------

std::string title_part(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0, len = 0; i < title.size(); i += len) {
    char32_t cp = base::decode_utf8(title, i, len);
    if (part_keeps(cp)) {
      out.append(title.substr(i, len));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

Status validate_note_filename(std::string_view filename) {
  if (filename.empty()) return make_error("Filename cannot be empty");
  // A NUL would silently cut the path handed to the system.
  if (filename.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      filename.find("..") != std::string_view::npos) {
    return make_error("Invalid filename");
  }
  if (!filename.ends_with(".md")) return make_error("Note files must be .md");
  return {};
}

Result<fs::path> resolve_note_path(std::string_view filename) {
  if (Status v = validate_note_filename(filename); !v) return make_error(v.error());
  fs::path notes = get_notes_dir();
  fs::path joined = notes / fs::path(std::string(filename));
  if (!path_exists(joined)) return make_error("Note does not exist: " + std::string(filename));
  std::error_code ec;
  fs::path canon_notes = fs::canonical(notes, ec);
  if (ec) return make_error("Notes directory error: " + ec.message());
  fs::path canon_file = fs::canonical(joined, ec);
  if (ec) return make_error("Note path error: " + ec.message());
  if (!within(canon_file, canon_notes)) return make_error(std::string(kOutsideNotes));
  return canon_file;
}

Result<NoteText> read_note(std::string_view filename) {
  Result<fs::path> path = resolve_note_path(filename);
  if (!path) return make_error(path.error());
  base::Fd fd(::open(path->c_str(), kReadFlags));
  if (!fd.ok()) return make_error("Failed to read note: " + base::errno_text(errno));
  Result<std::string> body = base::read_fd(fd.get(), 0, kMaxShownBytes);
  if (!body) return make_error("Failed to read note: " + body.error());
  if (body->size() > kMaxShownBytes) return make_error("Failed to read note: " + base::errno_text(EFBIG));
  if (!base::is_valid_utf8(*body)) return make_error("Failed to read note: " + base::errno_text(EILSEQ));
  NoteText text{std::move(*body), {}};
  text.version = base::content_version(text.content);
  return text;
}

Status delete_note(std::string_view filename) {
  Result<fs::path> path = resolve_note_path(filename);
  if (!path) return make_error(path.error());
  if (::unlink(path->c_str()) != 0) return make_error("Failed to delete note: " + base::errno_text(errno));
  return {};
}

namespace {

std::string stat_version(const struct stat& st) {
  return "size-" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The listing's record of one directory entry, or nullopt when it lists none.
std::optional<Note> listed_note(int dirfd, const fs::path& dir, const std::optional<fs::path>& canon_dir,
                                const char* entry, unsigned char d_type) {
  std::string_view name = entry;
  // The extension is what follows the last dot, unless that dot starts the name.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "md") return std::nullopt;
  struct stat st;
  base::Fd fd;
  int open_error = 0;
  Listed listed = open_listed_file(dirfd, dir, canon_dir, entry, d_type, st, fd, open_error);
  if (listed == Listed::Outside) {
    logging::get("filesystem")
        .warn("not listing {}: it links to a file outside the notes directory", base::utf8_lossy(name));
  }
  if (listed != Listed::Yes) return std::nullopt;

  Note note;
  note.filename = base::utf8_lossy(name);
  std::string_view title = name.substr(0, dot);
  if (title.starts_with(kDraftPrefix)) {
    title.remove_prefix(kDraftPrefix.size());
  } else if (title.starts_with(kSavedPrefix)) {
    title.remove_prefix(kSavedPrefix.size());
  }
  note.title = base::utf8_lossy(title);
  std::string why = read_shown_body(fd, open_error, st, note.content);
  if (!why.empty()) note.not_shown_reason = std::string(kNotShownPrefix) + why;
  note.version = why.empty() ? base::content_version(note.content) : stat_version(st);
  // A note that is not shown is a draft by its name alone: its text was not read.
  note.is_ephemeral = name.starts_with(kDraftPrefix) || note.content.find(kEphemeralMarker) != std::string::npos;
  note.last_modified = mtime_seconds(st);
  return note;
}

std::optional<fs::path> canonical_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  return canon;
}

}  // namespace

std::optional<Note> list_one(std::string_view filename) {
  return list_one_in(get_notes_dir(), filename);
}

std::optional<Note> list_one_in(const fs::path& dir, std::string_view filename) {
  if (!validate_note_filename(filename)) return std::nullopt;
  base::Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.ok()) return std::nullopt;
  const std::string name(filename);
  return listed_note(dirfd.get(), dir, canonical_dir(dir), name.c_str(), DT_UNKNOWN);
}

Result<std::vector<Note>> list_notes() {
  return list_notes_in(get_notes_dir());
}

Result<std::vector<Note>> list_notes_in(const fs::path& dir) {
  Dir d = open_dir(dir);
  if (!d) return make_error("Failed to read notes directory: " + base::errno_text(errno));
  int dirfd = ::dirfd(d.get());
  // Links are judged against the directory's real place, so a notes directory that is
  // itself a link (into a synced folder, say) keeps its notes.
  std::optional<fs::path> canon_dir = canonical_dir(dir);

  std::vector<Note> notes;
  while (const dirent* e = ::readdir(d.get())) {
    if (auto note = listed_note(dirfd, dir, canon_dir, e->d_name, e->d_type)) notes.push_back(std::move(*note));
  }
  // Sorting small keys and moving each note once is far cheaper than merging whole notes.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) order[i] = {notes[i].last_modified, static_cast<std::uint32_t>(i)};
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Note> sorted;
  sorted.reserve(notes.size());
  for (const auto& [time, i] : order) sorted.push_back(std::move(notes[i]));
  return sorted;
}

Result<Note> write_note(std::string_view title, std::string_view content, bool is_ephemeral,
                        const std::optional<std::string>& previous_filename,
                        const std::optional<std::string>& base_version) {
  if (title.find('\0') != std::string_view::npos) return make_error("Invalid filename");
  fs::path notes = get_notes_dir();
  std::string part = title_part(title);
  if (part.empty()) return make_error("Note title cannot be empty");
  std::string_view prefix = is_ephemeral ? kDraftPrefix : kSavedPrefix;
  std::string_view kept_title = title;
  const std::size_t fixed = prefix.size() + kClashSuffixRoom + std::string_view(".md").size();
  const std::size_t limit = name_max(notes);
  if (const std::size_t room = limit > fixed ? limit - fixed : 1; part.size() > room) {
    kept_title = fitting_title(title, room);
    part = title_part(kept_title);
    // Only a file system with names far shorter than usual leaves no room at all.
    if (part.empty()) return make_error("Failed to create note: " + base::errno_text(ENAMETOOLONG));
  }
  std::string stem = std::string(prefix) + part;
  std::string filename = stem + ".md";
  if (Status v = validate_note_filename(filename); !v) return make_error(v.error());

  std::error_code ec_notes, ec_parent;
  fs::path canon_notes = fs::canonical(notes, ec_notes);
  fs::path canon_parent = fs::canonical((notes / filename).parent_path(), ec_parent);
  if (!ec_notes && !ec_parent && !within(canon_parent, canon_notes)) return make_error(std::string(kOutsideNotes));

  std::string body;
  if (is_ephemeral && content.find(kEphemeralMarker) == std::string_view::npos) {
    body.reserve(kEphemeralMarker.size() + 1 + content.size());
    body.append(kEphemeralMarker).append("\n");
  }
  body.append(content);

  if (Status s = check_replaceable(notes, previous_filename); !s) return make_error(s.error());
  const bool previous_valid = previous_filename && validate_note_filename(*previous_filename);
  std::optional<base::Expected> expected;
  if (base_version && previous_valid) {
    expected = holds_version(*base_version);
    // A rename or promotion writes another name first: the note it leaves must still be the
    // one the text came from, or the text would take the place of a version nobody saw.
    base::Fd dirfd(::open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.ok() && !(*expected)(base::snapshot_at(dirfd.get(), previous_filename->c_str()))) {
      return make_error(changed_on_disk(*previous_filename));
    }
  }
  Result<std::string> written = store_note(notes, stem, body, previous_filename, expected ? &*expected : nullptr);
  if (!written) return make_error(written.error());

  if (previous_valid && *previous_filename != *written) {
    fs::path old = notes / *previous_filename;
    if (expected) {
      base::Fd dirfd(::open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // A former file changed meanwhile stays: the outside version is kept under its name.
      if (dirfd.ok()) (void)base::remove_if_unchanged(dirfd.get(), *previous_filename, *expected);
    } else if (path_exists(old)) {
      ::unlink(old.c_str());
    }
  }
  Note note;
  note.filename = std::move(*written);
  note.title = std::string(kept_title);
  note.content = std::move(body);
  note.is_ephemeral = is_ephemeral;
  note.last_modified = base::unix_seconds();
  note.version = base::content_version(note.content);
  return note;
}

// ---- archiving ----------------------------------------------------------------------------

namespace {

// The same file with the same bytes, as far as its status tells.
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A write killed half-way leaves its temporary file behind. No write takes an hour, so an
// older one belongs to no running save and only holds disk space (and perhaps old text).
void remove_abandoned_temp(int dirfd, const char* name, std::uint64_t now) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  std::uint64_t mtime = mtime_seconds(st);
  if (now <= mtime || now - mtime <= kAbandonedTempSeconds) return;
  if (::unlinkat(dirfd, name, 0) != 0) {
    logging::get("filesystem")
        .warn("could not remove an abandoned temporary file {}: {}", name, base::errno_text(errno));
  }
}

}  // namespace

Result<std::uint64_t> archive_stale_ephemeral_notes(std::uint64_t now) {
  fs::path notes = get_notes_dir();
  fs::path archive = get_archive_dir();
  Dir d = open_dir(notes);
  if (!d) return make_error("Failed to read notes directory for archive: " + base::errno_text(errno));
  int dirfd = ::dirfd(d.get());
  base::Fd archive_fd;  // opened at the first stale draft

  std::uint64_t count = 0;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix)) {
      remove_abandoned_temp(dirfd, e->d_name, now);
      continue;
    }
    if (!name.starts_with(kDraftPrefix)) continue;
    struct stat st;
    // One status query serves both the kind and the age; a draft that vanished since the
    // listing is simply no longer there to archive.
    if (::fstatat(dirfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    std::uint64_t mtime = mtime_seconds(st);
    std::uint64_t age = now > mtime ? now - mtime : 0;
    if (age <= kStaleDraftSeconds) continue;

    if (!archive_fd.ok()) {
      archive_fd.reset(::open(archive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!archive_fd.ok()) return make_error("Failed to archive file: " + base::errno_text(errno));
    }
    // An archived file of the same name is kept: the draft takes the first free name.
    std::string_view stem = name;
    std::string_view tail;
    if (name.ends_with(".md")) stem = name.substr(0, name.size() - 3), tail = ".md";
    std::string target;
    for (int n = 1;; ++n) {
      if (n > kMaxClashSuffix) return make_error("Failed to archive file: " + base::errno_text(EEXIST));
      target = with_suffix(stem, n, tail);
      // Checked once more right before the move: a draft written since it was judged stays.
      struct stat now_st;
      if (::fstatat(dirfd, e->d_name, &now_st, 0) != 0 || !same_file_state(st, now_st)) break;
      const int err = base::rename_no_replace(dirfd, e->d_name, archive_fd.get(), target.c_str());
      if (err == 0) {
        // A write that landed between that check and the move goes back with its draft.
        struct stat moved;
        if (::fstatat(archive_fd.get(), target.c_str(), &moved, 0) == 0 && same_file_state(st, moved))
          ++count;
        else if (base::rename_no_replace(archive_fd.get(), target.c_str(), dirfd, e->d_name) != 0)
          ++count;
        break;
      }
      if (err != EEXIST) return make_error("Failed to archive file: " + base::errno_text(err));
    }
  }
  return count;
}

Result<std::uint64_t> archive_stale_ephemeral_notes() {
  return archive_stale_ephemeral_notes(base::unix_seconds());
}

}  // namespace quobe::filesystem
