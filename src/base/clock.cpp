/*
 * Truncates a time point to whole seconds (1.9 s gives 1), clamping negatives before the unsigned
 * cast.
 */
#include "base/clock.hpp"

namespace quobe::base {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace quobe::base
