#include <cstdlib>
#include <cstring>

#include "lib/run.hpp"
#include "linux_display/linux_display.hpp"
#include "shell/shell.hpp"
#include "shell/x11_clipboard.hpp"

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

int main() {
  quobe::linux_display::apply_launch_env();
  quobe::run({[] { return quobe::shell::open_x11_clipboard_reader(); }, quobe::shell::run_shell, debugger_allowed()});
}
