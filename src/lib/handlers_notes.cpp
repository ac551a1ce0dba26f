#include "lib/dispatcher.hpp"

namespace quobe {

std::span<const Command> notes_commands() {
  return {};
}

}  // namespace quobe
