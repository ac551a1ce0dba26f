/*
 * Reserves the summon key and toggles the main window on each new press. register_global_shortcut
 * grabs the key directly under X11; under Wayland it asks the desktop and falls back to a grab in
 * the outcome callback. Both routes pass their events through one KeyRepeatFilter. What the page
 * may show sits in a locked SummonStatus, while a small JSON file carries the binding and the
 * shown notice over to later starts.
 */
#include "lib/summon.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/locked.hpp"
#include "base/text.hpp"
#include "desktop/window.hpp"
#include "filesystem/filesystem.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

struct SummonStatus {
  std::string label;  // empty: the default
  std::optional<std::string> notice;
};

Locked<SummonStatus>& status() {
  static Locked<SummonStatus> s;
  return s;
}

auto& summon_log() {
  return logging::get("app");
}

// Queues the notice unless it was shown before, and says that it was shown.
void offer_notice(AppHandle& app) {
  const std::filesystem::path file = summon_memory_file();
  SummonMemory memory = read_summon_memory(file);
  if (memory.notice_shown) return;
  memory.notice_shown = true;
  // A failed write is only logged: the notice still appears now, and may appear again at the next
  // start.
  if (Status s = write_summon_memory(file, memory); !s) summon_log().warn("{}", s.error());
  // The lock is a temporary that ends with this statement, so a listener of the event below can
  // take the notice without blocking on it.
  status().lock()->notice = std::string(SUMMON_NOTICE);
  app.emit(EVENT_SUMMON_CHANGED, "null");
}

// The callback shares ownership of the filter but only refers to app, which must outlive the
// hotkey.
Status grab_x11(AppHandle& app, const KeyCombo& combo, const std::shared_ptr<KeyRepeatFilter>& filter) {
  Status grabbed = app.register_hotkey(combo, [&app, filter](const HotkeyEvent& event) {
    if (filter->accept(event)) toggle_main_window(app);
  });
  if (grabbed) summon_log().info("registered global shortcut {}", SUMMON_SHORTCUT);
  return grabbed;
}

}  // namespace

// Example without detectable auto-repeat: a press at 1000 counts; the release and press both at
// 1660 do not, as the times match. After a real release at 1700, a press at 1900 counts again. If
// a release is lost, a press 2000 ms or more after the last one counts as new.
bool KeyRepeatFilter::accept(const HotkeyEvent& event) {
  if (event.state == HotkeyEvent::State::Released) {
    held_ = false;
    // Without this flag a first press at time 0 would match the initial last_release_ and be
    // dropped.
    released_once_ = true;
    last_release_ = event.time_ms;
    return false;
  }
  // Unsigned difference: right across the wrap of the 32-bit server clock.
  bool repeat =
      (held_ && event.time_ms - last_press_ < kHoldGapMs) || (released_once_ && event.time_ms == last_release_);
  held_ = true;
  // Repeats move this too, so the gap is measured from the latest repeat and a long hold stays one
  // hold.
  last_press_ = event.time_ms;
  return !repeat;
}

void toggle_main_window(AppHandle& app) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  // Decided by visibility alone; when that cannot be told, showing is the safe answer.
  if (window->is_visible().value_or(false)) {
    hide_main_window(app);
  } else {
    show_main_window(app);
  }
}

std::filesystem::path summon_memory_file() {
  return filesystem::get_quobe_dir() / "summon-shortcut.json";
}

SummonMemory read_summon_memory(const std::filesystem::path& file) {
  SummonMemory m;
  Result<std::string> text = base::read_file(file);
  if (!text) return m;
  // With exceptions off, damaged text gives a discarded value, which is not an object and so ends
  // in the defaults. Below, a field of the wrong type keeps its default without spoiling the
  // others.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return m;
  if (auto it = j.find("bound"); it != j.end() && it->is_boolean()) m.bound = it->get<bool>();
  if (auto it = j.find("trigger"); it != j.end() && it->is_string()) m.trigger = it->get<std::string>();
  if (auto it = j.find("notice_shown"); it != j.end() && it->is_boolean()) m.notice_shown = it->get<bool>();
  return m;
}

Status write_summon_memory(const std::filesystem::path& file, const SummonMemory& memory) {
  nlohmann::json j = {{"bound", memory.bound}, {"trigger", memory.trigger}, {"notice_shown", memory.notice_shown}};
  // Invalid UTF-8 in the trigger, which comes from the desktop, is replaced; the default handler
  // would throw.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  ::mkdir(file.parent_path().c_str(), 0700);  // normally there already; an error shows below
  if (auto e = base::replace_file(file, base::as_bytes(text), {file.filename().string() + ".tmp"})) {
    return make_error("could not remember the summon shortcut in " + file.string() + ": " + e->text());
  }
  return {};
}

Status register_global_shortcut(AppHandle& app) {
  Result<KeyCombo> combo = parse_shortcut(SUMMON_SHORTCUT);
  if (!combo) return make_error(combo.error());
  auto filter = std::make_shared<KeyRepeatFilter>();
  status().lock()->label.clear();
  if (!app.wayland_session()) {
    Status grabbed = grab_x11(app, *combo, filter);
    if (!grabbed) offer_notice(app);
    return grabbed;
  }

  // A Wayland session: an X11 grab sees the key only while an X11 window has the focus.
  const std::filesystem::path file = summon_memory_file();
  const SummonMemory remembered = read_summon_memory(file);
  // Shown until the desktop answers, and kept if it refuses to bind again.
  if (remembered.bound && !remembered.trigger.empty()) status().lock()->label = remembered.trigger;
  DesktopShortcut shortcut{std::string(SUMMON_ID), "Show or hide Tovrin Quobe", std::string(SUMMON_PREFERRED_TRIGGER)};
  auto on_event = [&app, filter](const HotkeyEvent& event) {
    if (filter->accept(event)) toggle_main_window(app);
  };
  app.bind_desktop_shortcut(
      shortcut, on_event, [&app, combo = *combo, filter, file, remembered](const DesktopShortcutOutcome& outcome) {
        using Kind = DesktopShortcutOutcome::Kind;
        if (outcome.kind == Kind::Bound) {
          summon_log().info("registered global shortcut {} through the desktop{}", SUMMON_SHORTCUT,
                     outcome.trigger_description.empty() ? "" : " as " + outcome.trigger_description);
          // Read afresh, so that writing it back keeps notice_shown as the file has it now.
          SummonMemory memory = read_summon_memory(file);
          memory.bound = true;
          // A desktop that names no keys leaves the remembered name in place.
          if (!outcome.trigger_description.empty()) memory.trigger = outcome.trigger_description;
          if (memory.bound != remembered.bound || memory.trigger != remembered.trigger) {
            if (Status s = write_summon_memory(file, memory); !s) summon_log().warn("{}", s.error());
          }
          status().lock()->label = memory.trigger;
          app.emit(EVENT_SUMMON_CHANGED, "null");
          return;
        }
        if (outcome.kind == Kind::Refused && remembered.bound) {
          // Bound at an earlier start: the desktop keeps that binding whatever it answers now.
          summon_log().info("the desktop did not bind the summon shortcut again ({}); its earlier binding stays",
                     outcome.detail);
          return;
        }
        summon_log().info("no summon shortcut from the desktop ({}); grabbing it from the X server instead", outcome.detail);
        if (Status s = grab_x11(app, combo, filter); !s)
          summon_log().warn("failed to register global shortcut: {}", s.error());
        // Offered even when the grab worked, since in a Wayland session it misses presses made
        // while other windows have the focus.
        offer_notice(app);
      });
  return {};
}

std::string summon_shortcut_label() {
  std::string label = status().lock()->label;
  return label.empty() ? std::string(SUMMON_SHORTCUT) : label;
}

// Read and emptied under one lock, so two callers cannot both get the notice.
std::optional<std::string> take_summon_notice() {
  auto s = status().lock();
  return std::exchange(s->notice, std::nullopt);
}

}  // namespace quobe
