#include "lib/dispatcher.hpp"

namespace quobe {

std::span<const Command> clipboard_commands() {
  return {};
}

}  // namespace quobe
