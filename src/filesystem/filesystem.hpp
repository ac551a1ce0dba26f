#pragma once
// Where the core keeps the user's files, and the notes store inside it.
//
// The data directory is resolved afresh on every call (nothing is cached), so a failed
// migration of the legacy directory is retried by the next call. Notes are plain files in
// `notes`: the listing is the list, the file's modification time is the note's time.
//
// A note is never written in place. Its body goes to a hidden temporary file in the notes
// directory, is fsynced, and is renamed onto its name; the directory is fsynced last. A
// crash or a failed write therefore leaves either the former file or the new one, never a
// torn one. New names are claimed with a rename that refuses to replace, so an existing
// file of the same name (another note, or one that appears meanwhile) is never lost: the
// new note gets the first free name with `_2`, `_3`, ... after its title part.
//
// The app shows a note only when it can show it exactly (UTF-8, at most kMaxShownBytes).
// Any other note is listed with the reason and is never replaced or renamed away: the page
// never had its text, so whatever it sends for it is not the note. The notes are what the
// directory holds: a symbolic link that leads out of it is not listed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quobe::filesystem {

// The data directory (created when missing), or the legacy directory while moving it fails.
std::filesystem::path get_quobe_dir();
// Keeps every other process off the data directory while this one runs: an exclusive flock
// on `tovrin-quobe.lock` beside it in the data home (so that taking it moves and creates
// nothing inside). The descriptor stays open, and the lock held, until the process ends.
// The error says why it could not be taken: another copy holds it, or the file is out of
// reach.
Result<int> lock_data_dir();
// get_quobe_dir() / "notes", created when missing (a creation failure is left to the caller's operation).
std::filesystem::path get_notes_dir();
// get_quobe_dir() / "archive", created when missing.
std::filesystem::path get_archive_dir();

struct Note {
  std::string filename;
  std::string title;
  std::string content;
  bool is_ephemeral = false;
  std::uint64_t last_modified = 0;  // whole seconds since the epoch
  // Empty for a note shown in full; otherwise the list row's text saying why it is not shown
  // ("Not shown: not UTF-8 text"), and `content` is empty.
  std::string not_shown_reason;
  // What the page's text of this note is based on: base::content_version of the bytes read.
  // A note that is not shown has a version of its size and time instead, never one of bytes.
  std::string version;
};

// The body of one note and its version.
struct NoteText {
  std::string content;
  std::string version;
};

// The start of write_note's error when the note on disk is no longer the version the
// caller's text was based on; the note's file name follows. Nothing was written.
inline constexpr std::string_view kChangedOnDisk = "Note changed on disk: ";

inline constexpr std::string_view kEphemeralMarker = "<!-- ephemeral -->";
// A draft untouched for longer than this is moved to the archive.
inline constexpr std::uint64_t kStaleDraftSeconds = 48 * 60 * 60;
// A larger note is listed but not shown (the page holds every note in memory).
inline constexpr std::size_t kMaxShownBytes = 8 * 1024 * 1024;

// The title part of a note's file name: letters and numbers of any script, `_` and `-`
// are kept, every other character becomes one `_`.
std::string title_part(std::string_view title);

Status validate_note_filename(std::string_view filename);
// The canonical path of an existing note file that lies inside the notes directory.
Result<std::filesystem::path> resolve_note_path(std::string_view filename);

// Every `.md` file of the notes directory, newest first.
Result<std::vector<Note>> list_notes();
// One note as the listing shows it; nullopt when the name is no listed note (gone, not a
// regular `.md` file, or a link leading outside).
std::optional<Note> list_one(std::string_view filename);
// The same in a given notes directory, which neither creates.
Result<std::vector<Note>> list_notes_in(const std::filesystem::path& dir);
std::optional<Note> list_one_in(const std::filesystem::path& dir, std::string_view filename);
Result<NoteText> read_note(std::string_view filename);
// `previous_filename` names the note being saved: its file is replaced when the name stays,
// and removed after the new file is in place when the name changes. A title too long for a
// file name is cut so that the name fits, clash suffix included; the returned title is then
// the cut one, and otherwise the title as passed.
// With `base_version`, the version of the note being saved that the text was based on,
// nothing is replaced while that file holds another version (kChangedOnDisk); a file that
// is gone counts as unchanged, so the note is written again under its name. After a rename
// the former file is removed only while it still holds that version.
Result<Note> write_note(std::string_view title, std::string_view content, bool is_ephemeral,
                        const std::optional<std::string>& previous_filename,
                        const std::optional<std::string>& base_version = std::nullopt);
Status delete_note(std::string_view filename);

// Moves drafts (`temp_*` files) older than kStaleDraftSeconds to the archive; returns how
// many were moved. `now` is whole seconds since the epoch. A draft written to between the
// check of its age and the move is put back.
Result<std::uint64_t> archive_stale_ephemeral_notes(std::uint64_t now);
Result<std::uint64_t> archive_stale_ephemeral_notes();

}  // namespace quobe::filesystem
