/*
 * Collects inotify events cheaply and works out their meaning later. read_events() only notes
 * touched names or asks for a full rescan; flush() then reads those notes and compares their
 * versions with known_, the record of what the page holds. Losing the folder sets notes_wd_ to -1,
 * and flush() or ensure_watching() arms the watch again once the folder is back. start() must come
 * first, since it sets the path and the descriptor the rest relies on.
 */
#include "notes_watch/notes_watch.hpp"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "logging/logging.hpp"

namespace quobe::notes_watch {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kNotesMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// The name needs something before ".md" and no leading dot, so "a.md" counts while ".md" and
// ".a.md" do not.
bool is_note_name(std::string_view name) {
  return name.size() > 3 && name.ends_with(".md") && name.front() != '.';
}

bool dir_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status NotesWatch::start(const fs::path& notes_dir) {
  dir_ = notes_dir;
  fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.ok()) return make_error(base::errno_text(errno));
  if (!arm_notes()) {
    // Saved first, because closing the descriptor may change errno.
    const int err = errno;
    fd_.reset();
    return make_error(base::errno_text(err));
  }
  // A failure here is not an error: parent_wd_ stays negative and ensure_watching() tries again.
  parent_wd_ = ::inotify_add_watch(fd_.get(), dir_.parent_path().c_str(), kParentMask);
  return {};
}

bool NotesWatch::arm_notes() {
  notes_wd_ = ::inotify_add_watch(fd_.get(), dir_.c_str(), kNotesMask);
  if (notes_wd_ < 0) return false;
  // Clearing both flags lets the next disappearance of the folder be reported anew.
  lost_ = false;
  missing_said_ = false;
  return true;
}

void NotesWatch::ensure_watching() {
  if (!fd_.ok()) return;
  if (parent_wd_ < 0) parent_wd_ = ::inotify_add_watch(fd_.get(), dir_.parent_path().c_str(), kParentMask);
  // Files written before the watch was armed raised no event, so only a rescan finds them.
  if (notes_wd_ < 0 && arm_notes()) rescan_ = true;
}

bool NotesWatch::read_events() {
  if (!fd_.ok()) return false;
  alignas(inotify_event) char buf[64 * 1024];
  bool any = false;
  const std::string notes_name = dir_.filename().string();
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor does not block, so an emptied queue ends the loop here with EAGAIN.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in length: len counts the name with its zero padding, and is 0 for events
      // about the watched folder itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        // The kernel dropped events, so the touched names are no longer complete.
        rescan_ = any = true;
      } else if (e->wd == notes_wd_ && notes_wd_ >= 0) {
        if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          // The folder went away or was moved: what it held is gone from the notes.
          if ((e->mask & IN_IGNORED) == 0) ::inotify_rm_watch(fd_.get(), notes_wd_);
          notes_wd_ = -1;
          lost_ = rescan_ = any = true;
        } else if (is_note_name(name)) {
          touched_.emplace(name);
          any = true;
        }
      } else if (e->wd == parent_wd_ && parent_wd_ >= 0) {
        if ((e->mask & IN_IGNORED) != 0) {
          parent_wd_ = -1;
        } else if (name == notes_name) {
          // A folder of that name appeared (or the one we watch was replaced): look again.
          if (notes_wd_ >= 0) ::inotify_rm_watch(fd_.get(), notes_wd_);
          notes_wd_ = -1;
          lost_ = rescan_ = any = true;
        }
      }
    }
  }
  return any;
}

Changes NotesWatch::flush() {
  Changes out;
  // Armed before the folder is read, so a change made during the scan raises an event for the next
  // flush.
  if (notes_wd_ < 0 && fd_.ok() && dir_exists(dir_)) arm_notes();
  std::set<std::string> names;
  if (rescan_) {
    // Known names join those on disk so that deletions show. With a.md and b.md known and b.md and
    // c.md on disk, a.md is reported removed, c.md added, and b.md only if its version differs.
    for (const auto& [name, version] : known_) names.insert(name);
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (is_note_name(e->d_name)) names.insert(e->d_name);
      }
      ::closedir(d);
    }
  } else {
    names.swap(touched_);
  }
  touched_.clear();
  rescan_ = false;
  for (const std::string& name : names) {
    std::optional<filesystem::Note> note = filesystem::list_one_in(dir_, name);
    auto it = known_.find(name);
    if (!note) {
      // A note that came and went between two flushes, or that forget() already dropped, is not
      // reported.
      if (it != known_.end()) {
        known_.erase(it);
        out.removed.push_back(name);
      }
      continue;
    }
    if (it != known_.end() && it->second == note->version) continue;
    (it == known_.end() ? out.added : out.changed).push_back(*note);
    known_[name] = note->version;
  }
  if (lost_ && !missing_said_ && !dir_exists(dir_)) {
    out.folder_missing = true;
    missing_said_ = true;
    logging::get("notes_watch")
        .warn("the notes folder {} is gone; it is created again with the next note written",
              base::utf8_lossy(dir_.native()));
  }
  return out;
}

void NotesWatch::known_list(const std::vector<filesystem::Note>& notes) {
  known_.clear();
  for (const auto& n : notes) known_[n.filename] = n.version;
}

void NotesWatch::known(const std::string& filename, const std::string& version) {
  known_[filename] = version;
}

void NotesWatch::forget(const std::string& filename) {
  known_.erase(filename);
}

void NotesWatch::forget_missing() {
  // Before start() the path is empty, and the names would be looked up in the current directory.
  if (dir_.empty()) return;
  for (auto it = known_.begin(); it != known_.end();) {
    struct stat st;
    if (::stat((dir_ / it->first).c_str(), &st) != 0) {
      it = known_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quobe::notes_watch
