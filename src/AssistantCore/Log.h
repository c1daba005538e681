#pragma once
// The logging facade: one logger named "com.tovik.app", category "backend", writing to
// stderr and syslog. Values are logged as given, so never pass a secret. Thread-safe.

#include <memory>

#include <spdlog/spdlog.h>

namespace tovik {

// The shared logger; created on first use.
spdlog::logger& log();

}  // namespace tovik
