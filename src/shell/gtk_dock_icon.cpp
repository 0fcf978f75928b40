// Window icons: a PNG decoded once and set as an icon list of 16 to 256
// pixels (a 1024-pixel _NET_WM_ICON alone would be 4 MiB per window).
#include "dock_icon/dock_icon.h"
#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

class GtkIconSetter final : public dock_icon::IconSetter {
 public:
  std::expected<void, std::string> set_picture(std::span<const unsigned char> png) override {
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
    GList* icons = nullptr;
    for (int size : kIconSizes)
      icons =
          g_list_append(icons, gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_BILINEAR));
    g_object_unref(picture);
    for (GtkWindow* w : web_view_windows()) gtk_window_set_icon_list(w, icons);
    g_list_free_full(icons, g_object_unref);
    return {};
  }

  // The configuration names no window icon: nothing to put back.
  std::expected<bool, std::string> set_default() override { return false; }

 private:
  static std::vector<GtkWindow*> web_view_windows() {
    std::vector<GtkWindow*> out;
    if (!Shell::instance) return out;
    for (const char* label : {"main", "design-editor"})
      if (ShellWindow* w = Shell::instance->find(label)) out.push_back(w->window);
    return out;
  }
};

}  // namespace

dock_icon::IconSetter& gtk_icon_setter() {
  static GtkIconSetter setter;
  return setter;
}

}  // namespace zendrik::shell
