#pragma once
// One process-wide logger: one line per event on standard output, filtered by the
// SPDLOG_LEVEL directive (default "info"). Each event's target is the emitting module.
#include <spdlog/spdlog.h>

#include <string_view>

namespace quobe::logging {

void init();
// The logger for a target (module name), created on first use.
spdlog::logger& get(std::string_view target);
void flush();

}  // namespace quobe::logging
