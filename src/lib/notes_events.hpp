#pragma once
// Outside changes to the notes folder, told to the page as one event, "notes-changed", whose
// payload names the notes added, changed (both as full records) and removed. Changes are
// gathered until the folder has been quiet for a moment, so a sync of a whole folder
// arrives as one or a few events rather than one per file.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app_handle.hpp"
#include "filesystem/filesystem.hpp"
#include "lib/dispatcher.hpp"
#include "notes_watch/notes_watch.hpp"

namespace quobe {

inline constexpr std::string_view kNotesChangedEvent = "notes-changed";
// How long the folder must be quiet before the page hears of it, and the longest a change
// waits while a burst goes on.
inline constexpr std::chrono::milliseconds kNotesQuiet{200};
inline constexpr std::chrono::milliseconds kNotesLongestWait{1000};

// A note as the page receives it.
Json note_json(filesystem::Note&& n);
// The same notes as a JSON list, written straight into text: byte for byte what dumping
// their note_json would give, without building every row as a tree first.
std::string notes_json_text(const std::vector<filesystem::Note>& notes);
// The event's payload.
Json changes_json(notes_watch::Changes&& changes);

// Starts watching the notes folder from the event loop. A watch that cannot be set up is a
// warning: every write still checks the note on disk before it replaces it.
void start_notes_watch(AppHandle& app, std::shared_ptr<notes_watch::NotesWatch> watch);

}  // namespace quobe
