#pragma once

namespace quobe {

// The start-up sequence; never returns.
[[noreturn]] void run();

}  // namespace quobe
