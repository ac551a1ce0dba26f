/*
 * Lists, reads, writes, deletes and archives notes through the filesystem module, then tells the
 * notes watch about the result. The file work comes first, so a call that fails there returns its
 * error and leaves the watch untold. Without a watch the commands do the same file work and skip
 * that step.
 */
#include "filesystem/filesystem.hpp"
#include "lib/dispatcher.hpp"
#include "lib/notes_events.hpp"

namespace quobe {
namespace {

namespace notes = filesystem;

// The watch learns every version the page is given, so that our own writes never come back
// as outside changes.
notes_watch::NotesWatch* watch_of(Context& ctx) {
  // The state keeps ownership. The pointer may be null, so callers test it before use.
  return ctx.state.notes_watch.get();
}

// Every note's text goes out in this one answer: it is written as JSON text directly.
Result<std::string> cmd_list_notes(const Args&, Context& ctx) {
  auto list = notes::list_notes();
  if (!list) return make_error(list.error());
  if (auto* w = watch_of(ctx)) w->known_list(*list);
  return notes_json_text(*list);
}

Result<Json> cmd_read_note(const Args& args, Context& ctx) {
  const std::string filename = args.str("filename");
  auto text = notes::read_note(filename);
  if (!text) return make_error(text.error());
  // This must come before the moves below, which take the version out of `text`.
  if (auto* w = watch_of(ctx)) w->known(filename, text->version);
  Json out = Json::object();
  out["content"] = std::move(text->content);
  out["version"] = std::move(text->version);
  return out;
}

Result<Json> cmd_write_note(const Args& args, Context& ctx) {
  // Kept in a local because it is needed again after the write. If it is a.md and the note comes
  // back as b.md, the watch forgets a.md, but only when list_one no longer finds it. With no
  // previous name, or an unchanged one, nothing is forgotten.
  const auto previous = args.opt_str("previousFilename");
  auto note = notes::write_note(args.str("title"), args.str("content"), args.boolean("isEphemeral"), previous,
                                args.opt_str("baseVersion"));
  if (!note) return make_error(note.error());
  if (auto* w = watch_of(ctx)) {
    w->ensure_watching();
    w->known(note->filename, note->version);
    // A former file that changed outside meanwhile was kept; the watch reports it.
    if (previous && *previous != note->filename && !notes::list_one(*previous)) w->forget(*previous);
  }
  // The note is given away last, since the watch calls above still read its filename and version.
  return note_json(std::move(*note));
}

Result<Json> cmd_delete_note(const Args& args, Context& ctx) {
  const std::string filename = args.str("filename");
  if (Status s = notes::delete_note(filename); !s) return make_error(s.error());
  if (auto* w = watch_of(ctx)) w->forget(filename);
  return Json(nullptr);
}

Result<Json> cmd_archive_notes(const Args&, Context& ctx) {
  auto moved = notes::archive_stale_ephemeral_notes();
  if (!moved) return make_error(moved.error());
  // The result is only a number and does not say which notes moved, so the watch is asked to drop
  // whatever is missing. When nothing moved, that is skipped.
  if (auto* w = watch_of(ctx); w != nullptr && *moved > 0) w->forget_missing();
  return Json(*moved);
}

constexpr ArgSpec kFilename[] = {{"filename", ArgType::String}};
constexpr ArgSpec kWriteNote[] = {{"title", ArgType::String},
                                  {"content", ArgType::String},
                                  {"isEphemeral", ArgType::Bool},
                                  {"previousFilename", ArgType::OptString},
                                  {"baseVersion", ArgType::OptString}};

// The list_notes entry names its members because text_handler is the last one in Command; its
// handler stays null.
constexpr Command kNotesCommands[] = {
    {.name = "list_notes", .args = {}, .handler = nullptr, .text_handler = cmd_list_notes},
    {"read_note", kFilename, cmd_read_note},
    {"write_note", kWriteNote, cmd_write_note},
    {"delete_note", kFilename, cmd_delete_note},
    {"archive_notes", {}, cmd_archive_notes},
};

}  // namespace

std::span<const Command> notes_commands() {
  return kNotesCommands;
}

}  // namespace quobe
