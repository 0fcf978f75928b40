// Window icons: a PNG decoded once and set as an icon list of 16 to 256
// pixels (a 1024-pixel _NET_WM_ICON alone would be 4 MiB per window). The
// application's own 32 x 32 icon is GTK's default icon, which every window
// without an icon list of its own shows; "default" puts the windows back on
// it.
#include "dock_icon/artwork.h"
#include "dock_icon/dock_icon.h"
#include "shell/desktop_integration.h"
#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

[[nodiscard]] std::expected<GdkPixbuf*, std::string> decode(std::span<const unsigned char> png) {
  GError* error = nullptr;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* picture = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (!picture) {
    std::string text = error ? error->message : "cannot decode the icon";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return picture;
}

std::vector<GtkWindow*> web_view_windows() {
  std::vector<GtkWindow*> out;
  if (!Shell::instance) return out;
  for (const char* label : {"main", "design-editor"})
    if (ShellWindow* w = Shell::instance->find(label)) out.push_back(w->window);
  return out;
}

class GtkIconSetter final : public dock_icon::IconSetter {
 public:
  [[nodiscard]] std::expected<void, std::string> set_picture(
      std::span<const unsigned char> png) override {
    auto picture = decode(png);
    if (!picture) return std::unexpected(picture.error());
    GList* icons = nullptr;
    for (int size : kIconSizes)
      icons =
          g_list_append(icons, gdk_pixbuf_scale_simple(*picture, size, size, GDK_INTERP_BILINEAR));
    g_object_unref(*picture);
    for (GtkWindow* w : web_view_windows()) gtk_window_set_icon_list(w, icons);
    g_list_free_full(icons, g_object_unref);
    return {};
  }

  // Dropping a window's own list brings back the default icon.
  [[nodiscard]] std::expected<bool, std::string> set_default() override {
    if (!gtk_window_get_default_icon_list()) return false;
    for (GtkWindow* w : web_view_windows()) gtk_window_set_icon_list(w, nullptr);
    return true;
  }
};

}  // namespace

void install_default_window_icon() {
  auto picture = decode(dock_icon::default_png());
  if (!picture) return;
  gtk_window_set_default_icon(*picture);
  g_object_unref(*picture);
}

std::unique_ptr<dock_icon::IconSetter> make_gtk_icon_setter() {
  return std::make_unique<GtkIconSetter>();
}

}  // namespace zendrik::shell
