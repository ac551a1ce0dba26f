#include "logging/logging.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quobe::logging {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

bool known_level(const std::string& name) {
  for (const char* l : {"trace", "debug", "info", "warn", "warning", "error", "err", "critical", "off"}) {
    if (name == l) return true;
  }
  return false;
}

// Accepts "level" and "target=level" items separated by commas; anything else makes the
// whole directive unparsable, and the default applies.
bool valid_directive(const std::string& d) {
  if (d.empty()) return false;
  std::size_t start = 0;
  while (start <= d.size()) {
    std::size_t end = d.find(',', start);
    if (end == std::string::npos) end = d.size();
    std::string item = d.substr(start, end - start);
    std::size_t eq = item.find('=');
    std::string level = eq == std::string::npos ? item : item.substr(eq + 1);
    if (!known_level(level)) return false;
    start = end + 1;
  }
  return true;
}

spdlog::sink_ptr sink() {
  if (!g_sink) {
    g_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  return g_sink;
}

}  // namespace

void init() {
  std::lock_guard lock(g_mutex);
  const char* env = std::getenv("SPDLOG_LEVEL");
  std::string directive = env != nullptr ? env : "";
  if (!valid_directive(directive)) directive = "info";
  spdlog::cfg::helpers::load_levels(directive);
  // Registered loggers take the registry's formatter, so it is set there, not on the sink.
  spdlog::set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc));
  // A logger made before init (a second start in one process, as in tests) is kept.
  std::shared_ptr<spdlog::logger> def = spdlog::get("app");
  if (!def) {
    def = std::make_shared<spdlog::logger>("app", sink());
    spdlog::initialize_logger(def);
  }
  spdlog::set_default_logger(def);
  spdlog::flush_on(spdlog::level::trace);
}

spdlog::logger& get(std::string_view target) {
  std::string name(target);
  if (auto existing = spdlog::get(name)) return *existing;
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return *existing;
  auto logger = std::make_shared<spdlog::logger>(name, sink());
  spdlog::initialize_logger(logger);
  return *logger;
}

void flush() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace quobe::logging
