#include "Log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

namespace tovik {

spdlog::logger& log() {
  // Never destroyed: threads nothing waits for (a reply being read, a capture being kept) may
  // still log while the program quits.
  static auto* logger = new std::shared_ptr<spdlog::logger>([] {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    sinks.push_back(std::make_shared<spdlog::sinks::syslog_sink_mt>("com.tovik.app", 0, LOG_USER, true));
    auto l = std::make_shared<spdlog::logger>("com.tovik.app", sinks.begin(), sinks.end());
    l->set_pattern("%Y-%m-%d %H:%M:%S.%e [backend] %l: %v");
    l->set_level(getenv("TOVIK_LOG_DEBUG") ? spdlog::level::debug : spdlog::level::info);
    return l;
  }());
  return **logger;
}

}  // namespace tovik
