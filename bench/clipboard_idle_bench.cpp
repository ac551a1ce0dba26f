// Starts the clipboard monitor as the app does and then idles, so that clipboard_idle.sh can
// read its CPU time from /proc. With --own this process owns the clipboard through GTK and
// answers the monitor from its main loop, as the app does after a copy.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "clipboard/clipboard.hpp"
#include "lib/app_state.hpp"
#include "logging/logging.hpp"
#include "shell/x11_clipboard.hpp"

int main(int argc, char** argv) {
  const bool own = argc > 1 && std::string_view(argv[1]) == "--own";
  quobe::logging::init();
  quobe::AppState state = quobe::make_app_state();
  if (own) {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    if (!quobe::shell::write_gtk_clipboard_text("idle clipboard text owned by the app", false).ok()) return 3;
  }
  if (!quobe::start_clipboard_monitor(state.clipboard_history, state.clipboard_filter_enabled, [] {
         return quobe::shell::open_x11_clipboard_reader();
       }).ok()) {
    return 4;
  }
  // Reports every text the monitor records: measuring starts once it has recorded the
  // clipboard, and a text copied after the idle window shows the monitor is still alive.
  // clipboard_idle.sh leaves this thread out of its figures by its name.
  std::thread([history = state.clipboard_history] {
    pthread_setname_np(pthread_self(), "watcher");
    std::string newest;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto entries = quobe::history_snapshot(*history);
      if (!entries.empty() && entries.front().text != newest) {
        newest = entries.front().text;
        std::printf("recorded: %s\n", newest.c_str());
        std::fflush(stdout);
      }
    }
  }).detach();
  if (own) {
    gtk_main();
  } else {
    for (;;) pause();
  }
}
