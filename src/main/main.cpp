#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/command_line.hpp"
#include "lib/run.hpp"
#include "linux_display/linux_display.hpp"
#include "shell/shell.hpp"
#include "shell/wayland_clipboard.hpp"

int main(int argc, char** argv) {
  const quobe::CommandLine command_line =
      quobe::parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
  if (command_line.help) {
    std::fputs(quobe::usage_text().data(), stdout);
    return 0;
  }
  quobe::linux_display::apply_launch_env();
  quobe::run({[] { return quobe::shell::open_clipboard_reader(); }, quobe::shell::run_shell}, command_line);
}
