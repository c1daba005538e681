/*
 * Asks an Ollama server to download a model and turns the JSON lines it streams back into progress
 * reports. run() posts the request and feeds the body through a line splitter to take(), which
 * looks for an error first and then passes the line to progress(). The first failure found is
 * kept, stops further reports and takes precedence over the outcome of the HTTP call.
 */
#include "TovikKit/setup/OllamaPull.h"

#include <nlohmann/json.hpp>

#include "Net/URLParts.h"

namespace tovik::OllamaPull {

using nlohmann::json;

namespace {

// Parses without exceptions; broken JSON, and valid JSON that is not an object, both give none.
std::optional<json> object(std::string_view line) {
  json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The base with "api/pull" after one slash behind its own path; none for no http(s) address.
std::optional<std::string> pullAddress(std::string_view base) {
  const auto parts = net::URLParts::parse(base, net::URLParts::Options{.requireScheme = true});
  if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return std::nullopt;
  const std::string scheme = *parts->scheme;
  if (scheme != "http" && scheme != "https") return std::nullopt;
  net::URLParts pull = *parts;
  std::string path = pull.path;
  // A base path of "/ollama" becomes "/ollama/api/pull", and so does "/ollama/".
  if (path.empty() || path.back() != '/') path += '/';
  pull.path = path + "api/pull";
  return pull.text();
}

}  // namespace

std::string Failure::description() const {
  switch (kind) {
    case Kind::pullFailed: return "Ollama could not download the model: " + reason + ".";
    case Kind::badURL: return "The Ollama address is not a web address.";
    case Kind::badServerResponse: return "Ollama gave an answer that could not be used.";
    case Kind::transport: return reason.empty() ? "Ollama could not be reached." : reason;
  }
  return reason;
}

// The outer optional is empty when the line is no JSON object, the inner one when the line carries
// no fraction. A total of 200 with 50 completed gives 0.25; a missing completed counts as 0, and a
// total of 0 is passed over, which avoids dividing by it.
std::optional<std::optional<double>> progress(std::string_view line) {
  const auto parsed = object(line);
  if (!parsed) return std::nullopt;
  const auto status = parsed->find("status");
  if (status != parsed->end() && status->is_string() && status->get<std::string>() == "success") {
    return std::optional<double>(1.0);
  }
  const auto total = parsed->find("total");
  if (total != parsed->end() && total->is_number() && total->get<double>() > 0) {
    const auto completed = parsed->find("completed");
    const double done = completed != parsed->end() && completed->is_number() ? completed->get<double>() : 0;
    return std::optional<double>(done / total->get<double>());
  }
  // A filled outer value around an empty inner one; std::nullopt here would mean an unreadable
  // line instead.
  return std::optional<double>();
}

std::expected<void, Failure> run(std::string_view model, std::string_view base,
                                 const std::function<void(std::optional<double>)>& report, std::stop_token stop,
                                 const Limits& limits) {
  const auto address = pullAddress(base);
  if (!address) return std::unexpected(Failure{Failure::Kind::badURL, {}});
  net::HTTPRequest request;
  request.method = "POST";
  request.url = *address;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json{{"model", std::string(model)}, {"stream", true}}.dump();
  request.idleTimeout = limits.idle;
  request.totalTimeout = limits.total;

  std::optional<Failure> failure;
  net::LineSplitter lines;
  // An error can arrive as a line of the body after a 200 status, so each line is checked for one.
  // Lines that are no JSON object are skipped.
  auto take = [&](std::string_view line) {
    if (failure) return;
    if (const auto parsed = object(line)) {
      const auto error = parsed->find("error");
      if (error != parsed->end() && error->is_string()) {
        failure = Failure{Failure::Kind::pullFailed, error->get<std::string>()};
        return;
      }
    }
    if (const auto heard = progress(line); heard && report) report(*heard);
  };
  net::StreamCallbacks callbacks;
  callbacks.onHead = [&](const net::HTTPResponse& head) {
    if (head.status == 200) return true;
    failure = Failure{Failure::Kind::badServerResponse, {}};
    return false;
  };
  size_t pending = 0;
  callbacks.onBody = [&](std::string_view bytes) {
    // A line that never ends is refused before it fills the memory.
    const size_t lastBreak = bytes.find_last_of("\r\n");
    // Counts the bytes since the last line break across chunks: "abc\nde" leaves 2, and "fgh"
    // after it makes 5.
    pending = lastBreak == std::string_view::npos ? pending + bytes.size() : bytes.size() - lastBreak - 1;
    if (pending > limits.maxLine) {
      failure = Failure{Failure::Kind::transport, "Ollama sent a line that is too long."};
      return false;
    }
    lines.feed(bytes, take);
    return !failure;
  };
  const auto response = net::HTTPClient().stream(request, callbacks, stop);
  // Checked before response, because a callback that returned false has ended the stream early and
  // its reason is the more exact one.
  if (failure) return std::unexpected(*failure);
  if (!response) {
    return std::unexpected(Failure{Failure::Kind::transport, response.error().code == net::NetError::Code::cancelled
                                                                 ? "The download was stopped."
                                                                 : "Ollama could not be reached."});
  }
  // Hands over a last line that had no break behind it. That line may hold an error too, hence the
  // second check.
  lines.finish(take);
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace tovik::OllamaPull
