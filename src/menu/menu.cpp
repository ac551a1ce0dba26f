/*
 * Builds the menu tree and turns a chosen id into its effect. Most ids stand for a single page
 * event: handle_menu_event() finds them in kEmits and sends the event through emit_to_frontend(),
 * which also shows the window. The few that act on the window, quit or open a link are handled by
 * name after the table. The tree and the handler are tied only by the id strings, so an id must be
 * spelled alike in both.
 */
#include "menu/menu.hpp"

#include <string>

#include "build_config.hpp"
#include "desktop/shortcut.hpp"
#include "desktop/window.hpp"

namespace quobe::menu {
namespace {

// Every accelerator below is a literal that parses; a typo fails the menu test.
MenuEntry item(std::string_view id, std::string_view label, std::string_view accelerator = {},
               bool key_reaches_page = false) {
  MenuEntry e;
  e.id = id;
  e.label = label;
  if (!accelerator.empty()) {
    // A text that does not parse leaves the entry without an accelerator; the item itself stays in
    // the menu.
    Result<KeyCombo> combo = parse_shortcut(accelerator);
    if (combo) e.accelerator = *combo;
  }
  e.key_reaches_page = key_reaches_page;
  return e;
}

// Keys the page answers itself: the menu shows them and leaves them to the page, so each
// press acts once.
MenuEntry page_key_item(std::string_view id, std::string_view label, std::string_view accelerator) {
  return item(id, label, accelerator, true);
}

// Only the kind is set; id, label and accelerator keep their defaults, so such an entry matches
// nothing in handle_menu_event().
MenuEntry standard(MenuEntry::Kind kind) {
  MenuEntry e;
  e.kind = kind;
  return e;
}

MenuEntry separator() {
  return standard(MenuEntry::Kind::Separator);
}

struct Emit {
  std::string_view id;
  std::string_view event;
};

// Ids whose whole effect is one page event. file_close and window_close share an event, so the
// page handles both closes alike. A new id in app_menu() needs a row here or a branch in
// handle_menu_event(); without either, choosing it does nothing.
constexpr Emit kEmits[] = {
    {"new_draft", "menu-new-draft"},
    {"new_saved_note", "menu-new-saved-note"},
    {"save_note", "menu-save"},
    {"save_permanent", "menu-save-permanent"},
    {"delete_note", "menu-delete-note"},
    {"archive_stale", "menu-archive-stale"},
    {"file_close", "window-close-requested"},
    {"view_edit", "menu-view-edit"},
    {"view_split", "menu-view-split"},
    {"view_preview", "menu-view-preview"},
    {"command_palette", "menu-command-palette"},
    {"clipboard_history", "menu-clipboard-history"},
    {"toggle_line_numbers", "menu-toggle-line-numbers"},
    {"theme_light", "menu-theme-light"},
    {"theme_dark", "menu-theme-dark"},
    {"theme_system", "menu-theme-system"},
    {"window_close", "window-close-requested"},
    {"help_guide", "menu-help"},
    {"about", "menu-about"},
    {"check_updates", "menu-check-updates"},
};

}  // namespace

std::vector<Submenu> app_menu() {
  using K = MenuEntry::Kind;
  return {
      {"File",
       true,
       {page_key_item("new_draft", "New Scratchpad Draft", "Ctrl+N"),
        item("new_saved_note", "New Saved Note", "Ctrl+Shift+N"), page_key_item("save_note", "Save", "Ctrl+S"),
        item("save_permanent", "Save as Permanent Note", "Ctrl+Shift+S"), separator(),
        item("delete_note", "Delete Current Note"), item("archive_stale", "Archive Stale Scratchpad Notes"),
        separator(), item("file_close", "Close", "Ctrl+W"), item("file_quit", "Quit Tovrin Quobe", "Ctrl+Q")}},
      {"Edit", true, {standard(K::Cut), standard(K::Copy), standard(K::Paste), separator(), standard(K::SelectAll)}},
      {"View",
       true,
       {item("view_edit", "Edit Mode"), item("view_split", "Split Mode"), item("view_preview", "Preview Mode"),
        separator(), page_key_item("command_palette", "Command Palette", "Ctrl+P"),
        page_key_item("clipboard_history", "Clipboard History", "Ctrl+Shift+V"), separator(),
        item("toggle_line_numbers", "Show Line Numbers"), separator(), item("theme_light", "Light Theme"),
        item("theme_dark", "Dark Theme"), item("theme_system", "System Theme")}},
      {"Window",
       true,
       {item("window_minimize", "Minimize"), item("window_hide", "Hide Window", SUMMON_SHORTCUT),
        item("window_show", "Show Window"), separator(), item("window_close", "Close Window")}},
      {"Help",
       true,
       {page_key_item("help_guide", "Tovrin Quobe Help", "F1"), item("contact_support", "Contact Support\u2026"),
        separator(), item("about", "About Tovrin Quobe"), item("check_updates", "Check for Updates\u2026")}},
  };
}

Status install_app_menu(AppHandle& app) {
  return app.set_menu(app_menu());
}

// Works byte by byte on ASCII ranges, so "menu-save" passes, "menu save" fails at the space, and a
// non-ASCII letter fails at its first byte.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void emit_to_frontend(AppHandle& app, std::string_view event) {
  // The payload is the JSON text null. A rejected name drops only the event; the window is still
  // shown.
  if (is_valid_event_name(event)) (void)app.emit(event, "null");
  show_main_window(app);
}

void handle_menu_event(AppHandle& app, std::string_view id) {
  for (const Emit& e : kEmits) {
    // The first match ends the call, so an id listed in kEmits never reaches the branches below.
    // "save_note", for example, emits "menu-save" and shows the window.
    if (e.id == id) return emit_to_frontend(app, e.event);
  }
  if (id == "file_quit") {
    emit_quit_requested(app);
  } else if (id == "window_minimize") {
    // Without a main window there is nothing to minimize, and the choice is dropped.
    if (auto window = app.get_window(MAIN_WINDOW)) window->minimize();
  } else if (id == "window_hide") {
    hide_main_window(app);
  } else if (id == "window_show") {
    show_main_window(app);
  } else if (id == "contact_support") {
    // The subject is part of a URI, so its spaces are written as %20.
    std::string url = std::string("mailto:") + build::kSupportEmail + "?subject=Tovrin%20Quobe%20Linux%20Support";
    (void)app.open_url(url);
    show_main_window(app);
  }
}

}  // namespace quobe::menu
