/*
 * Adds one shared ring buffer to the sinks of the named loggers and lowers them to debug level;
 * destruction removes it and restores the levels.
 */
#pragma once
// Records what some loggers write while it lives, as "level target: message" lines.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace quobe::test {

class LogCapture {
 public:
  // Holds the latest 256 messages across all targets; older ones are overwritten.
  explicit LogCapture(std::initializer_list<const char*> targets)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("%l %n: %v");
    for (const char* t : targets) {
      spdlog::logger& l = logging::get(t);
      attached_.push_back({&l, l.level()});
      // spdlog does not lock a logger's sink list, so no other thread may log through it
      // meanwhile.
      l.sinks().push_back(sink_);
      l.set_level(spdlog::level::debug);
    }
  }
  ~LogCapture() {
    for (auto& [logger, level] : attached_) {
      auto& sinks = logger->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
      logger->set_level(level);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Reading does not empty the buffer. The formatter's line endings are stripped so tests can
  // compare plain text.
  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& l : out) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  // Raw pointers: the loggers must outlive the capture.
  std::vector<std::pair<spdlog::logger*, spdlog::level::level_enum>> attached_;
};

}  // namespace quobe::test
