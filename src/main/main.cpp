#include "lib/run.hpp"
#include "linux_display/linux_display.hpp"
#include "shell/shell.hpp"
#include "shell/x11_clipboard.hpp"

int main() {
  quobe::linux_display::apply_launch_env();
  quobe::run({[] { return quobe::shell::open_x11_clipboard_reader(); }, quobe::shell::run_shell});
}
