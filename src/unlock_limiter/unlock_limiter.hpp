#pragma once
// Throttles wrong master passwords: after five in a row, unlock attempts are refused for
// 30 seconds; a pause of more than five minutes since the last failure forgets the
// earlier ones. Time comes from the monotonic clock, so setting the wall clock neither
// shortens nor extends a lockout; the clock is a member so tests can move it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.hpp"

namespace quobe {

struct UnlockRateLimiter {
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  static constexpr std::uint32_t kMaxFailures = 5;
  static constexpr std::chrono::seconds kLockout{30};
  static constexpr std::chrono::seconds kForgetAfter{300};

  std::optional<TimePoint> locked_until;
  std::optional<TimePoint> last_failure;
  std::uint32_t failed_attempts = 0;
  std::function<TimePoint()> now = [] { return Clock::now(); };

  // Success, or "Too many failed attempts. Try again in N seconds." during a lockout.
  Status check_allowed();
  void record_failure();
  void record_success();

 private:
  void forget_old_failures();
};

}  // namespace quobe
