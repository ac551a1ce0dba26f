#include "filesystem/filesystem.hpp"
#include "lib/dispatcher.hpp"

namespace quobe {
namespace {

namespace notes = filesystem;

Json note_json(notes::Note&& n) {
  Json j = Json::object();
  j["filename"] = std::move(n.filename);
  j["title"] = std::move(n.title);
  j["content"] = std::move(n.content);
  j["is_ephemeral"] = n.is_ephemeral;
  j["last_modified"] = n.last_modified;
  // A note the app cannot show exactly: the page lists it with the reason and never opens it.
  j["not_shown"] = !n.not_shown_reason.empty();
  j["not_shown_reason"] = std::move(n.not_shown_reason);
  return j;
}

Result<Json> cmd_list_notes(const Args&, Context&) {
  auto list = notes::list_notes();
  if (!list) return make_error(list.error());
  Json out = Json::array();
  for (auto& n : *list) out.push_back(note_json(std::move(n)));
  return out;
}

Result<Json> cmd_read_note(const Args& args, Context&) {
  auto body = notes::read_note(args.str("filename"));
  if (!body) return make_error(body.error());
  return Json(std::move(*body));
}

Result<Json> cmd_write_note(const Args& args, Context&) {
  auto note = notes::write_note(args.str("title"), args.str("content"), args.boolean("isEphemeral"),
                                args.opt_str("previousFilename"));
  if (!note) return make_error(note.error());
  return note_json(std::move(*note));
}

Result<Json> cmd_delete_note(const Args& args, Context&) {
  if (Status s = notes::delete_note(args.str("filename")); !s) return make_error(s.error());
  return Json(nullptr);
}

Result<Json> cmd_archive_notes(const Args&, Context&) {
  auto moved = notes::archive_stale_ephemeral_notes();
  if (!moved) return make_error(moved.error());
  return Json(*moved);
}

constexpr ArgSpec kFilename[] = {{"filename", ArgType::String}};
constexpr ArgSpec kWriteNote[] = {{"title", ArgType::String},
                                  {"content", ArgType::String},
                                  {"isEphemeral", ArgType::Bool},
                                  {"previousFilename", ArgType::OptString}};

constexpr Command kCommands[] = {
    {"list_notes", {}, cmd_list_notes},         {"read_note", kFilename, cmd_read_note},
    {"write_note", kWriteNote, cmd_write_note}, {"delete_note", kFilename, cmd_delete_note},
    {"archive_notes", {}, cmd_archive_notes},
};

}  // namespace

std::span<const Command> notes_commands() {
  return kCommands;
}

}  // namespace quobe
