/*
 * Counts unlock failures in a row and turns reaching the limit into a timed refusal: check_allowed
 * goes before an attempt, a record method after it, and stale failures are dropped during these
 * calls.
 */
#include "unlock_limiter/unlock_limiter.hpp"

#include <string>

namespace quobe {

void UnlockRateLimiter::forget_old_failures() {
  if (last_failure && now() - *last_failure > kForgetAfter) {
    failed_attempts = 0;
    locked_until.reset();
  }
}

Status UnlockRateLimiter::check_allowed() {
  forget_old_failures();
  if (locked_until) {
    const TimePoint t = now();
    if (t < *locked_until) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(*locked_until - t).count();
      // The cast drops fractions, so 400 ms left would read as 0 seconds; this makes it 1.
      const long long n = left < 1 ? 1 : static_cast<long long>(left);
      return make_error("Too many failed attempts. Try again in " + std::to_string(n) + " seconds.");
    }
    locked_until.reset();
    failed_attempts = 0;
  }
  return {};
}

void UnlockRateLimiter::record_failure() {
  forget_old_failures();
  ++failed_attempts;
  last_failure = now();
  if (failed_attempts >= kMaxFailures) locked_until = now() + kLockout;
}

void UnlockRateLimiter::record_success() {
  failed_attempts = 0;
  locked_until.reset();
  last_failure.reset();
}

}  // namespace quobe
