// The status-area icon through libayatana-appindicator3, loaded at run time so that the
// program runs where it is missing. The indicator publishes the icon and its menu on the
// session bus (StatusNotifierItem); whichever host shows it reports only chosen menu items.
#include <dlfcn.h>
#include <glib/gstdio.h>

#include <string>

#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

constexpr const char* kLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorApi {
  GObject* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(GObject*, int) = nullptr;
  void (*set_menu)(GObject*, GtkMenu*) = nullptr;
  void (*set_title)(GObject*, const char*) = nullptr;
  void (*set_icon_theme_path)(GObject*, const char*) = nullptr;
  void (*set_icon_full)(GObject*, const char*, const char*) = nullptr;
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

Result<IndicatorApi> load_indicator() {
  std::string errors;
  for (const char* name : kLibraries) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      errors += (errors.empty() ? "" : "; ") + std::string(e != nullptr ? e : name);
      continue;
    }
    IndicatorApi api;
    if (bind(lib, "app_indicator_new", api.create) && bind(lib, "app_indicator_set_status", api.set_status) &&
        bind(lib, "app_indicator_set_menu", api.set_menu) && bind(lib, "app_indicator_set_title", api.set_title) &&
        bind(lib, "app_indicator_set_icon_theme_path", api.set_icon_theme_path) &&
        bind(lib, "app_indicator_set_icon_full", api.set_icon_full)) {
      return api;  // stays loaded for the life of the process
    }
    errors += (errors.empty() ? "" : "; ") + std::string(name) + " lacks the indicator functions";
    dlclose(lib);
  }
  return make_error("cannot load the application indicator library: " + errors);
}

// Indicators take an icon by name and search path: the image goes to a PNG file in the
// user's runtime directory, replaced atomically.
Result<std::string> write_icon(const Image& icon, const std::string& name) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return make_error("the tray image has no pixels or a wrong size");
  }
  std::string dir = std::string(g_get_user_runtime_dir()) + "/tovrin-quobe";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return make_error("cannot create " + dir + ": " + g_strerror(errno));
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  std::string path = dir + "/" + name + ".png";
  if (ok) {
    ok = g_file_set_contents_full(
        path.c_str(), png, static_cast<gssize>(size),
        static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600, &error);
  }
  g_free(png);
  if (!ok) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("cannot write the tray image: " + why);
  }
  return dir;
}

void on_tray_item(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quobe-id"));
  if (id == nullptr) return;
  Shell& shell = instance();
  if (TraySpec* spec = shell.tray(); spec != nullptr && spec->on_menu_event) spec->on_menu_event(id);
  // The application-wide handler sees tray ids too (and ignores them).
  shell.on_menu_item(id);
}

void on_connection_changed(GObject*, gboolean connected, gpointer) {
  // No host yet is not a failure: the indicator registers as soon as one appears.
  static int last = -1;
  if (last == static_cast<int>(connected)) return;
  last = connected;
  auto& log = logging::get("linux_tray");
  if (connected) {
    log.info("tray icon registered with the status notifier host");
  } else {
    log.info("no status notifier host on the session bus; the tray icon appears when one starts");
  }
}

}  // namespace

Status Shell::create_tray(TraySpec spec) {
  Result<IndicatorApi> api = load_indicator();
  if (!api) return make_error(api.error());
  // The indicator lives on the session bus; without one it could only print its own warnings.
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus == nullptr) {
    std::string why = bus_error != nullptr ? bus_error->message : "unknown error";
    g_clear_error(&bus_error);
    return make_error("no D-Bus session bus to publish the icon on: " + why);
  }
  // The reference is kept: the shared connection then stays open for the indicator's life.

  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : spec.menu) {
    GtkWidget* item = entry.kind == MenuEntry::Kind::Separator ? gtk_separator_menu_item_new()
                                                               : gtk_menu_item_new_with_label(entry.label.c_str());
    if (entry.kind != MenuEntry::Kind::Separator) {
      g_object_set_data_full(G_OBJECT(item), "quobe-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), nullptr);
      gtk_widget_set_sensitive(item, entry.enabled);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);

  Result<std::string> icon_dir = write_icon(spec.icon, spec.id);
  if (!icon_dir) {
    g_object_unref(menu);
    return make_error(icon_dir.error());
  }
  GObject* indicator = api->create(spec.id.c_str(), spec.id.c_str(), kCategoryApplicationStatus);
  if (indicator == nullptr) {
    g_object_unref(menu);
    return make_error("the application indicator could not be created");
  }
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), nullptr);
  api->set_icon_theme_path(indicator, icon_dir->c_str());
  api->set_icon_full(indicator, spec.id.c_str(), spec.tooltip.c_str());
  // Hosts show the title as the icon's tooltip.
  api->set_title(indicator, spec.tooltip.c_str());
  api->set_menu(indicator, GTK_MENU(menu));
  api->set_status(indicator, kStatusActive);
  g_object_unref(menu);
  // Indicators report no pointer events of their own, so on_icon_event has no caller here.
  tray_ = std::make_unique<TraySpec>(std::move(spec));
  return {};  // the indicator is kept (never unreferenced) for the life of the process
}

}  // namespace quobe::shell
