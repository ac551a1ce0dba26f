// The application menu as a GTK menu bar at the top of the main window. Accelerators the
// page answers itself are only drawn in the menu (the key press goes on to the web view);
// the others are installed on the window and act through the menu, so each press acts once.
#include <string>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

struct Accel {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

Result<Accel> to_accel(const KeyCombo& combo) {
  Accel a;
  a.key = gdk_keyval_from_name(combo.key.c_str());
  int mods = 0;
  if (combo.ctrl) mods |= GDK_CONTROL_MASK;
  if (combo.shift) mods |= GDK_SHIFT_MASK;
  if (combo.alt) mods |= GDK_MOD1_MASK;
  if (combo.super) mods |= GDK_SUPER_MASK;
  a.mods = static_cast<GdkModifierType>(mods);
  if (a.key == GDK_KEY_VoidSymbol || !gtk_accelerator_valid(a.key, a.mods)) {
    return make_error("no accelerator for the key " + combo.key);
  }
  return a;
}

std::string escape_mnemonic(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Shows the combination beside the label without installing it.
void show_accel(GtkWidget* item, const Accel& a) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), a.key, a.mods);
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quobe-id"));
  if (id != nullptr) instance().on_menu_item(id);
}

void on_editing_activate(GtkMenuItem*, gpointer command) {
  if (WebKitWebView* view = instance().web_view()) {
    webkit_web_view_execute_editing_command(view, static_cast<const char*>(command));
  }
}

// The platform's editing items: GTK's own labels and keys, acting on the web view.
GtkWidget* standard_item(MenuEntry::Kind kind) {
  const char* label = nullptr;
  const char* command = nullptr;
  guint key = 0;
  switch (kind) {
    case MenuEntry::Kind::Cut:
      label = g_dpgettext2("gtk30", "Stock label", "Cu_t"), command = WEBKIT_EDITING_COMMAND_CUT, key = GDK_KEY_x;
      break;
    case MenuEntry::Kind::Copy:
      label = g_dpgettext2("gtk30", "Stock label", "_Copy"), command = WEBKIT_EDITING_COMMAND_COPY, key = GDK_KEY_c;
      break;
    case MenuEntry::Kind::Paste:
      label = g_dpgettext2("gtk30", "Stock label", "_Paste"), command = WEBKIT_EDITING_COMMAND_PASTE, key = GDK_KEY_v;
      break;
    default:
      label = g_dpgettext2("gtk30", "Stock label", "Select _All"), command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      key = GDK_KEY_a;
      break;
  }
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  // The web view answers these keys itself; the menu only shows them.
  show_accel(item, Accel{key, GDK_CONTROL_MASK});
  g_signal_connect(item, "activate", G_CALLBACK(on_editing_activate), const_cast<char*>(command));
  return item;
}

Result<GtkWidget*> make_entry(const MenuEntry& entry, GtkAccelGroup* accels) {
  switch (entry.kind) {
    case MenuEntry::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::Item:
      break;
    default:
      return standard_item(entry.kind);
  }
  std::optional<Accel> accel;
  if (entry.accelerator) {
    Result<Accel> a = to_accel(*entry.accelerator);
    if (!a) return make_error("menu item " + entry.id + ": " + a.error());
    accel = *a;
  }
  GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
  g_object_set_data_full(G_OBJECT(item), "quobe-id", g_strdup(entry.id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
  gtk_widget_set_sensitive(item, entry.enabled);
  if (accel) {
    if (entry.key_reaches_page) {
      show_accel(item, *accel);
    } else {
      gtk_widget_add_accelerator(item, "activate", accels, accel->key, accel->mods, GTK_ACCEL_VISIBLE);
    }
  }
  return item;
}

}  // namespace

Status Shell::set_menu(const std::vector<Submenu>& menu) {
  GtkWidget* window = window_widget();
  if (window == nullptr || box_ == nullptr) return make_error("the main window does not exist");

  GtkAccelGroup* accels = gtk_accel_group_new();
  GtkWidget* bar = g_object_ref_sink(gtk_menu_bar_new());
  gtk_widget_set_name(bar, "main-menu");
  for (const Submenu& sub : menu) {
    // Appended rather than "_" + label: GCC 12 at -O3 reports a false overlap for the latter.
    std::string mnemonic = "_";
    mnemonic += escape_mnemonic(sub.label);
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accels);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, sub.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    for (const MenuEntry& entry : sub.entries) {
      Result<GtkWidget*> w = make_entry(entry, accels);
      if (!w) {
        // Nothing half-built is shown.
        gtk_widget_destroy(bar);
        g_object_unref(bar);
        g_object_unref(accels);
        return make_error(w.error());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), *w);
    }
  }
  if (menubar_ != nullptr) gtk_widget_destroy(menubar_);
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), "quobe-menu-accels"))) {
    gtk_window_remove_accel_group(GTK_WINDOW(window), old);
  }
  menubar_ = bar;
  gtk_window_add_accel_group(GTK_WINDOW(window), accels);
  g_object_set_data_full(G_OBJECT(window), "quobe-menu-accels", accels, g_object_unref);
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  g_object_unref(bar);
  gtk_widget_show_all(bar);
  return {};
}

}  // namespace quobe::shell
