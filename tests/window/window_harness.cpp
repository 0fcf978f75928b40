// window_harness: the product itself (same start-up, areas and interface)
// with two doors for the real-window tests, both signals so that nothing is
// added to the command channel (real-time ones: WebKit's threads take
// SIGUSR1 and SIGUSR2 for themselves):
//
//   signal 39 (SIGRTMIN+5)  calls window::toggle_quick_access_window() from
//            a plain thread, as the quick-access shortcut's key-watching
//            thread does;
//   signal 40 (SIGRTMIN+6)  writes the edit menus (menus attached to a web
//            view) that exist right now to the file named by ZENDRIK_WINDOW_HARNESS_MENUS, as JSON:
//            [{"visible": bool, "items": ["Undo", "---", …]}, …].
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "app/run.h"
#include "shell/shell.h"
#include "window/window_modes.h"

namespace {

constexpr int kToggleSignal = 39;
constexpr int kMenusSignal = 40;
int signal_pipe[2] = {-1, -1};

boost::json::array open_menus() {
  boost::json::array menus;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // Edit menus only: those attached to a web view (not the tray's).
    if (!child || !GTK_IS_MENU(child)) continue;
    if (!WEBKIT_IS_WEB_VIEW(gtk_menu_get_attach_widget(GTK_MENU(child)))) continue;
    boost::json::array items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(c->data))
        items.emplace_back("---");
      else if (GTK_IS_MENU_ITEM(c->data))
        items.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
    }
    g_list_free(children);
    menus.push_back(boost::json::object{{"visible", bool(gtk_widget_get_visible(child))},
                                        {"items", std::move(items)}});
  }
  g_list_free(toplevels);
  return menus;
}

void write_menus(const std::string& file) {
  const std::string text = boost::json::serialize(open_menus());
  const std::string part = file + ".part";
  if (FILE* f = std::fopen(part.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::filesystem::rename(part, file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Any thread may take a process-directed signal (WebKit's threads set
  // their own masks), so the handler only passes the number on through a
  // pipe to the thread that acts on it.
  if (kToggleSignal < SIGRTMIN || kMenusSignal > SIGRTMAX) return 2;
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(signal_pipe[1], &number, 1);
  };
  action.sa_flags = SA_RESTART;
  sigaction(kToggleSignal, &action, nullptr);
  sigaction(kMenusSignal, &action, nullptr);
  const char* menus_file = std::getenv("ZENDRIK_WINDOW_HARNESS_MENUS");
  std::thread([file = std::string(menus_file ? menus_file : "")] {
    unsigned char signal = 0;
    while (read(signal_pipe[0], &signal, 1) == 1) {
      if (signal == kToggleSignal) zendrik::window::toggle_quick_access_window();
      if (signal == kMenusSignal && !file.empty())
        zendrik::shell::run_on_main([file] { write_menus(file); });
    }
  }).detach();
  return zendrik::run(argc, argv);
}
