#pragma once
// Throttles wrong master passwords.
namespace quobe {

struct UnlockRateLimiter {};

}  // namespace quobe
