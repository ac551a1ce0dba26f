#include "lib/dispatcher.hpp"

namespace quobe {

std::span<const Command> vault_commands() {
  return {};
}

}  // namespace quobe
