#pragma once
// Wall-clock time as it crosses the boundary: whole seconds since 1970-01-01T00:00:00Z.
#include <chrono>
#include <cstdint>

namespace quobe::base {

// Seconds since the epoch; 0 for a clock set before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

}  // namespace quobe::base
