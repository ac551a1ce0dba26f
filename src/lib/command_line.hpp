#pragma once
// The few arguments the program reads. Anything else on the command line (a launcher's
// file or URL placeholders, say) is ignored, as it always was.
#include <string_view>
#include <vector>

namespace quobe {

struct CommandLine {
  bool help = false;
  // Show or hide the running copy's window; with none running, start shown.
  bool toggle = false;
};

CommandLine parse_command_line(const std::vector<std::string_view>& args);

// What --help prints.
std::string_view usage_text();

}  // namespace quobe
