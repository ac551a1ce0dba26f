#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "lib/command_line.hpp"
#include "lib/run.hpp"
#include "linux_display/linux_display.hpp"
#include "shell/shell.hpp"
#include "shell/wayland_clipboard.hpp"

namespace {

// Only a build for automation and development lets a debugger attach; a release build
// never reads the variable.
bool debugger_allowed() {
#ifdef QUOBE_AUTOMATION
  const char* allow = std::getenv("TOVRIN_QUOBE_ALLOW_DEBUGGER");
  return allow != nullptr && std::strcmp(allow, "1") == 0;
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const quobe::CommandLine command_line =
      quobe::parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
  if (command_line.help) {
    std::fputs(quobe::usage_text().data(), stdout);
    return 0;
  }
  quobe::linux_display::apply_launch_env();
  quobe::run({[] { return quobe::shell::open_clipboard_reader(); }, quobe::shell::run_shell, debugger_allowed()},
             command_line);
}
