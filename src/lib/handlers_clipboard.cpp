/*
 * Gives the page the clipboard history, writes page text to the clipboard, and reads or sets the
 * clipboard filter's flag. The handlers answer at once, working on state and services reached
 * through the Context. A refused clipboard write is the one failure they report themselves.
 */
#include "clipboard/clipboard.hpp"
#include "lib/dispatcher.hpp"

namespace quobe {
namespace {

Json entry_json(const ClipboardEntry& entry) {
  Json j = Json::object();
  j["text"] = entry.text;
  j["timestamp"] = entry.timestamp;
  return j;
}

Result<Json> cmd_get_clipboard_history(const Args&, Context& ctx) {
  Json list = Json::array();
  // An empty history gives an empty array, not null, so the page can loop over the answer without
  // a check.
  for (const ClipboardEntry& e : history_snapshot(*ctx.state.clipboard_history)) list.push_back(entry_json(e));
  return list;
}

Result<Json> cmd_copy_text_to_clipboard(const Args& args, Context& ctx) {
  // False marks the text as not secret. The vault's copy command passes true and then calls
  // secret_copied, which this one does not.
  if (Status s = ctx.app.write_clipboard_text(args.str("text"), false); !s) {
    return make_error(clipboard_write_error(s.error()));
  }
  return Json(nullptr);
}

Result<Json> cmd_get_clipboard_filter_enabled(const Args&, Context& ctx) {
  return Json(read_filter_flag(*ctx.state.clipboard_filter_enabled));
}

Result<Json> cmd_set_clipboard_filter_enabled(const Args& args, Context& ctx) {
  store_filter_flag(*ctx.state.clipboard_filter_enabled, args.boolean("enabled"));
  return Json(nullptr);
}

constexpr ArgSpec kTextArg[] = {{"text", ArgType::String}};
constexpr ArgSpec kEnabledArg[] = {{"enabled", ArgType::Bool}};

constexpr Command kClipboardCommands[] = {
    {"get_clipboard_history", {}, cmd_get_clipboard_history},
    {"copy_text_to_clipboard", kTextArg, cmd_copy_text_to_clipboard},
    {"get_clipboard_filter_enabled", {}, cmd_get_clipboard_filter_enabled},
    {"set_clipboard_filter_enabled", kEnabledArg, cmd_set_clipboard_filter_enabled},
};

}  // namespace

std::span<const Command> clipboard_commands() {
  return kClipboardCommands;
}

}  // namespace quobe
