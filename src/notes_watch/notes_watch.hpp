#pragma once
// What other programs do to the notes folder: an editor saving a note, a sync tool bringing
// a whole folder, a user deleting files. One inotify descriptor watches the folder (and its
// parent, to see the folder come back); the event loop reads it when it is readable, and
// flush() turns what piled up into the notes that were added, changed or removed.
//
// The watch remembers the version of every note the page holds (from the listing, and from
// our own writes), so a change is reported only when the file's bytes differ from what the
// page has: our own writes never come back as outside changes, and a file changed back and
// forth ends as its last state, or as nothing at all.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "filesystem/filesystem.hpp"

namespace quobe::notes_watch {

struct Changes {
  std::vector<filesystem::Note> added;
  std::vector<filesystem::Note> changed;
  std::vector<std::string> removed;
  // The folder is gone; said once each time it goes away.
  bool folder_missing = false;
  bool empty() const { return added.empty() && changed.empty() && removed.empty() && !folder_missing; }
};

class NotesWatch {
 public:
  // Starts watching `notes_dir`, and its parent for the folder's return. The error says why
  // the system refused (the limit of inotify watches, say); nothing is watched then.
  Status start(const std::filesystem::path& notes_dir);
  bool started() const { return fd_.ok(); }
  // The descriptor to poll for reading.
  int fd() const { return fd_.get(); }
  // Takes in what the descriptor has; true when a flush has something to look at.
  bool read_events();
  // What changed since the last flush, as the page has to hear it.
  Changes flush();

  // What the page holds now: a full listing replaces everything known.
  void known_list(const std::vector<filesystem::Note>& notes);
  // A note the app itself wrote or read.
  void known(const std::string& filename, const std::string& version);
  // A note the app itself removed.
  void forget(const std::string& filename);
  // Forgets the notes whose files are gone (after the app moved some itself).
  void forget_missing();
  // Watches the folder again after a write created it anew.
  void ensure_watching();

 private:
  bool arm_notes();
  std::filesystem::path dir_;
  base::Fd fd_;
  int notes_wd_ = -1;
  int parent_wd_ = -1;
  std::set<std::string> touched_;
  bool rescan_ = false;
  bool lost_ = false;
  bool missing_said_ = false;
  std::map<std::string, std::string> known_;
};

}  // namespace quobe::notes_watch
