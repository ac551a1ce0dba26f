// The application icon, compiled in with the page, as every window's default icon; the
// tray's image is read back from it.
#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

constexpr const char* kIconResources[] = {"/app/icons/icon-128.png", "/app/icons/icon-256.png"};
// The width the tray image is picked by; it must match one of the icons above, or the first icon
// in the list is used instead.
constexpr int kTrayIconSize = 128;

}  // namespace

// An icon that fails to load is logged and skipped; if none loads, GTK's default list is left as
// it was.
void set_default_icons() {
  GList* icons = nullptr;
  for (const char* path : kIconResources) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path, &error);
    if (pixbuf == nullptr) {
      logging::get("shell").warn("cannot load the application icon {}: {}", path, error->message);
      g_clear_error(&error);
      continue;
    }
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  // GTK holds its own references by now, so ours are dropped along with the list.
  g_list_free_full(icons, g_object_unref);
}

std::optional<Image> Shell::default_window_icon() {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* chosen = nullptr;
  for (GList* l = icons; l != nullptr; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    // The first icon is the fallback and a 128-wide one replaces it: widths 256, 128 give the 128.
    if (chosen == nullptr || gdk_pixbuf_get_width(p) == kTrayIconSize) chosen = p;
  }
  std::optional<Image> image;
  if (chosen != nullptr && gdk_pixbuf_get_colorspace(chosen) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(chosen) == 8) {
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(chosen, FALSE, 0, 0, 0);  // a copy, with alpha either way
    Image out;
    out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    out.rgba.reserve(std::size_t{out.width} * out.height * 4);
    // Rows may be padded up to the stride, so only width * 4 bytes of each are copied: 512 for a
    // 128-pixel row.
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      out.rgba.insert(out.rgba.end(), row, row + std::size_t{out.width} * 4);
    }
    g_object_unref(rgba);
    image = std::move(out);
  }
  // Only the list is ours to free; the pixbufs still belong to GTK.
  g_list_free(icons);
  return image;
}

}  // namespace quobe::shell
