/*
 * Turns the arguments into flags that are only ever set, so order and repeats don't matter, and
 * supplies the help text.
 */
#include "lib/command_line.hpp"

namespace quobe {

CommandLine parse_command_line(const std::vector<std::string_view>& args) {
  CommandLine cl;
  for (std::string_view a : args) {
    // Matches whole arguments, case included: `--toggle=1` sets nothing, while `-h --toggle` sets
    // both flags and leaves precedence to the caller.
    if (a == "--help" || a == "-h") cl.help = true;
    if (a == "--toggle") cl.toggle = true;
  }
  return cl;
}

std::string_view usage_text() {
  return "Usage: tovrin-quobe [--toggle]\n"
         "\n"
         "  --toggle   show or hide the window of the running copy (start one, shown, if none runs);\n"
         "             bind it to Super+Shift+Space in the desktop's keyboard settings where the\n"
         "             app cannot reserve that key itself\n"
         "  --help     show this text\n";
}

}  // namespace quobe
