/*
 * Turns file events from the notes folder into JSON events for the page. The fd callback in
 * start_notes_watch notes the time of each batch of events and starts a timer for the first;
 * deliver waits out the burst, flushes the watch and emits what changes_json builds. Callback and
 * timers share one Batch without a lock, so they must run on the same thread.
 */
#include "lib/notes_events.hpp"

#include "base/json_text.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

using Clock = std::chrono::steady_clock;

// One batch of changes on its way to the page.
struct Batch {
  // A reference: the app must outlive the callbacks that hold this batch.
  AppHandle& app;
  std::shared_ptr<notes_watch::NotesWatch> watch;
  // True while a deliver timer is outstanding; later events then only move last forward.
  bool pending = false;
  Clock::time_point first{};
  Clock::time_point last{};
};

// Example: events at 0 and 150 ms, first check at 200 ms. Only 50 ms have been quiet, less than
// 100, so it checks again at 300 ms and delivers. In an endless stream the 1000 ms limit since
// first ends the waiting.
void deliver(const std::shared_ptr<Batch>& b) {
  const auto now = Clock::now();
  // Still busy: wait for a quiet moment, but not for ever.
  if (now - b->last < kNotesQuiet / 2 && now - b->first < kNotesLongestWait) {
    b->app.run_later(std::chrono::duration_cast<std::chrono::milliseconds>(kNotesQuiet / 2), [b] { deliver(b); });
    return;
  }
  // Cleared ahead of the early return for empty changes; left true, it would keep later events
  // from ever starting a timer.
  b->pending = false;
  notes_watch::Changes changes = b->watch->flush();
  if (changes.empty()) return;
  logging::get("notes_watch")
      .debug("outside changes: {} added, {} changed, {} removed", changes.added.size(), changes.changed.size(),
             changes.removed.size());
  b->app.emit(kNotesChangedEvent, changes_json(std::move(changes)).dump());
}

}  // namespace

Json note_json(filesystem::Note&& n) {
  Json j = Json::object();
  j["filename"] = std::move(n.filename);
  j["title"] = std::move(n.title);
  j["content"] = std::move(n.content);
  j["is_ephemeral"] = n.is_ephemeral;
  j["last_modified"] = n.last_modified;
  // A note the app cannot show exactly: the page lists it with the reason and never opens it.
  j["not_shown"] = !n.not_shown_reason.empty();
  // Moved only after not_shown was worked out from it; the other order would test a moved-from
  // string.
  j["not_shown_reason"] = std::move(n.not_shown_reason);
  j["version"] = std::move(n.version);
  return j;
}

std::string notes_json_text(const std::vector<filesystem::Note>& notes) {
  // Room for every text plus a little for escapes, so the answer is rarely copied to grow.
  std::size_t room = 2;
  for (const auto& n : notes) {
    // An eighth of the content is added for escapes: 800 bytes count as 900. A low guess costs a
    // reallocation, not correctness.
    room += n.content.size() + n.content.size() / 8 + n.filename.size() + n.title.size() + n.not_shown_reason.size() +
            n.version.size() + 160;
  }
  std::string out;
  out.reserve(room);
  out.push_back('[');
  for (const auto& n : notes) {
    // Size 1 means only the bracket is there, so the first note gets no comma and an empty list
    // gives [].
    if (out.size() > 1) out.push_back(',');
    // The keys in note_json's order.
    out.append(R"({"filename":)");
    base::append_json_string(out, n.filename);
    out.append(R"(,"title":)");
    base::append_json_string(out, n.title);
    out.append(R"(,"content":)");
    base::append_json_string(out, n.content);
    out.append(R"(,"is_ephemeral":)");
    base::append_json_bool(out, n.is_ephemeral);
    out.append(R"(,"last_modified":)");
    base::append_json_uint(out, n.last_modified);
    out.append(R"(,"not_shown":)");
    base::append_json_bool(out, !n.not_shown_reason.empty());
    out.append(R"(,"not_shown_reason":)");
    base::append_json_string(out, n.not_shown_reason);
    out.append(R"(,"version":)");
    base::append_json_string(out, n.version);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Json changes_json(notes_watch::Changes&& changes) {
  Json out = Json::object();
  // The pairs hold pointers, so the notes are moved out of changes itself, not copied.
  for (auto [key, list] : {std::pair{"added", &changes.added}, std::pair{"changed", &changes.changed}}) {
    Json notes = Json::array();
    for (auto& n : *list) notes.push_back(note_json(std::move(n)));
    out[key] = std::move(notes);
  }
  out["removed"] = changes.removed;
  out["folder_missing"] = changes.folder_missing;
  return out;
}

void start_notes_watch(AppHandle& app, std::shared_ptr<notes_watch::NotesWatch> watch) {
  auto& log = logging::get("notes_watch");
  if (Status s = watch->start(filesystem::get_notes_dir()); !s) {
    log.warn(
        "cannot watch the notes folder ({}); changes by other programs show after a restart, and every save "
        "still checks the note on disk first",
        s.error());
    return;
  }
  auto batch = std::make_shared<Batch>(Batch{app, watch});
  Status s = app.watch_fd(watch->fd(), [batch] {
    if (!batch->watch->read_events()) return;
    batch->last = Clock::now();
    if (batch->pending) return;
    batch->first = batch->last;
    batch->pending = true;
    batch->app.run_later(std::chrono::duration_cast<std::chrono::milliseconds>(kNotesQuiet),
                         [batch] { deliver(batch); });
  });
  if (!s) log.warn("cannot watch the notes folder ({}); every save still checks the note on disk first", s.error());
}

}  // namespace quobe
