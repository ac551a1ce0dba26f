/*
 * Drives the unlock limiter with a hand-moved clock, so that lockouts and pauses of minutes are
 * tested without waiting. Each test records failures, advances the time and compares the refusal
 * text or the failure count.
 */
#include "unlock_limiter/unlock_limiter.hpp"

#include <gtest/gtest.h>

namespace quobe {
namespace {

using namespace std::chrono_literals;

// The limiter reads time only through its monotonic clock: wall-clock changes cannot reach it.
static_assert(std::is_same_v<UnlockRateLimiter::TimePoint, std::chrono::steady_clock::time_point>);

// The limiter's clock captures this object's address, so the object must not be copied or moved.
struct FakeClockLimiter {
  UnlockRateLimiter::TimePoint t{std::chrono::hours(1000)};
  UnlockRateLimiter limiter;
  FakeClockLimiter() {
    limiter.now = [this] { return t; };
  }
  // Checks permission before each failure, so fail(5) passes although the fifth failure locks.
  void fail(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(limiter.check_allowed()) << "failure " << i + 1;
      limiter.record_failure();
    }
  }
  // Empty means that an attempt is allowed.
  std::string refusal() {
    Status s = limiter.check_allowed();
    return s ? std::string() : s.error();
  }
};

TEST(UnlockRateLimiter, FifthFailureLocksForThirtySecondsAndCountsDownNeverToZero) {
  FakeClockLimiter f;
  f.fail(4);
  EXPECT_EQ(f.refusal(), "") << "four failures do not lock";
  f.limiter.record_failure();
  struct Step {
    std::chrono::nanoseconds advance;
    const char* refusal;
  };
  // Steps add up: at 0.5 s, 29.5 s remain and show as 29; 1 ns before the end still shows 1; at
  // exactly 30 s the lock is gone.
  const Step steps[] = {
      {0s, "Too many failed attempts. Try again in 30 seconds."},
      {500ms, "Too many failed attempts. Try again in 29 seconds."},
      {28s, "Too many failed attempts. Try again in 1 seconds."},
      {1500ms - 1ns, "Too many failed attempts. Try again in 1 seconds."},  // 1 ns left
      {1ns, ""},
  };
  for (const auto& s : steps) {
    f.t += s.advance;
    EXPECT_EQ(f.refusal(), s.refusal);
  }
  // The lockout ended and the count started over: one more failure does not lock, five do.
  f.limiter.record_failure();
  EXPECT_EQ(f.refusal(), "");
  // With the failure above this makes four, so the next one locks.
  f.fail(3);
  f.limiter.record_failure();
  EXPECT_EQ(f.refusal(), "Too many failed attempts. Try again in 30 seconds.");
}

TEST(UnlockRateLimiter, RefusalsDuringALockoutAreNotCounted) {
  FakeClockLimiter f;
  f.fail(5);
  for (int i = 0; i < 10; ++i) EXPECT_NE(f.refusal(), "");
  EXPECT_EQ(f.limiter.failed_attempts, 5u);
}

TEST(UnlockRateLimiter, FailuresMoreThanFiveMinutesApartAreForgotten) {
  FakeClockLimiter f;
  f.fail(4);
  f.t += 300s;
  f.limiter.record_failure();
  EXPECT_NE(f.refusal(), "") << "exactly 300 s is not a pause long enough";

  FakeClockLimiter g;
  g.fail(4);
  g.t += 301s;
  g.limiter.record_failure();
  EXPECT_EQ(g.limiter.failed_attempts, 1u);
  EXPECT_EQ(g.refusal(), "");

  FakeClockLimiter h;
  // Each pause is 1 ns over the limit, so twenty failures never add up.
  for (int i = 0; i < 20; ++i) {
    h.fail(1);
    h.t += 300s + 1ns;
  }
  EXPECT_EQ(h.refusal(), "");
}

TEST(UnlockRateLimiter, ALongPauseAlsoDropsALockout) {
  FakeClockLimiter f;
  f.fail(5);
  // The check alone must clear the count, without a new failure.
  f.t += 301s;
  EXPECT_EQ(f.refusal(), "");
  EXPECT_EQ(f.limiter.failed_attempts, 0u);
}

TEST(UnlockRateLimiter, SuccessClearsEverything) {
  FakeClockLimiter f;
  f.fail(3);
  f.limiter.record_success();
  EXPECT_EQ(f.limiter.failed_attempts, 0u);
  EXPECT_FALSE(f.limiter.last_failure);
  // Had the earlier three still counted, this would have locked.
  f.fail(4);
  EXPECT_EQ(f.refusal(), "") << "five new failures are needed";
  f.limiter.record_failure();
  EXPECT_NE(f.refusal(), "");
}

}  // namespace
}  // namespace quobe
