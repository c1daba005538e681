#pragma once
// OllamaPull: downloads a model into the local Ollama server through its pull endpoint
// ("api/pull" under the server's address), reading the answer's JSON lines as they come and
// reporting progress. Keeps no state; the model lands in Ollama's own store.
//
// `run` blocks its calling thread (never the main one) until the stream ends, fails or the
// stop token is requested. Safe from any thread.

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Net/HTTPClient.h"

namespace tovik::OllamaPull {

struct Failure {
  enum class Kind {
    pullFailed,         // a line carried an "error" text: `reason`
    badURL,             // the base address is no http(s) address; nothing was sent
    badServerResponse,  // the status was not 200; the body was not read
    transport,          // the connection failed, timed out, was stopped, or a line was too long
  };
  Kind kind = Kind::transport;
  std::string reason;
  // The sentence the picker shows.
  std::string description() const;
};

// One line's report: none (skip the line), a report without a fraction (inner none), or a
// fraction (1.0 for "success"; completed / total when total > 0; not clamped).
std::optional<std::optional<double>> progress(std::string_view line);

struct Limits {
  // The longest wait with no byte arriving; a pull that keeps streaming is never cut off.
  std::chrono::milliseconds idle{std::chrono::minutes(10)};
  // The whole pull.
  std::chrono::milliseconds total{std::chrono::hours(1)};
  // The longest single line taken; a longer one fails the pull.
  size_t maxLine = 64 * 1024;
};

// Pulls `model` from the server at `base` (as stored, not trimmed). `report` hears each
// report in stream order, on the calling thread. Success when the stream ends, with or
// without a "success" line.
std::expected<void, Failure> run(std::string_view model, std::string_view base,
                                 const std::function<void(std::optional<double>)>& report, std::stop_token stop = {},
                                 const Limits& limits = {});

}  // namespace tovik::OllamaPull
