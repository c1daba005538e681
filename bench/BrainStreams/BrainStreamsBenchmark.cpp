// How fast the stream parsers read a long answer, how long a piece of an answer takes from
// the server's socket to the event that leaves the back end, and what a server that never
// stops sending costs: the memory held and how soon Stop ends the step.
//
// TOVIK_BENCH_SHORT (set and not "0") uses a short answer and few round trips.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Brains/ClaudeBrain.h"
#include "Brains/ClaudeStreamParser.h"
#include "Brains/HTTPClientTransport.h"
#include "Brains/OllamaStreamParser.h"
#include "Brains/OpenAIStreamParser.h"
#include "Net/HTTPClient.h"
#include "support/TestHTTPServer.h"

#include "../ShortRun.h"

namespace tovik {
namespace {

using tovik::bench::shortRun;

// Bytes of the recorded answer: about 4 MB (256 KB in a short run) of text deltas, with a
// tool call whose arguments arrive in many pieces, in each service's wire format.
enum class Format { claude, openAI, ollama };

std::string recordedAnswer(Format format) {
  const size_t target = shortRun() ? (256u << 10) : (4u << 20);
  const std::string word = "lorem ipsum dolor \\\"sit\\\" am\\u00e9t, ";
  std::string out;
  switch (format) {
    case Format::claude:
      out += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12,\"output_tokens\":1}}}\n\n";
      out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"write\"}}\n\n";
      out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"text\\\": \\\"\"}}\n\n";
      while (out.size() < target) {
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" + word + "\"}}\n\n";
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"abc \"}}\n\n";
      }
      out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"\\\"}\"}}\n\n";
      out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n";
      out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":900}}\n\n";
      out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
      break;
    case Format::openAI:
      out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"function\":{\"name\":\"write\",\"arguments\":\"{\\\"text\\\": \\\"\"}}]}}]}\n\n";
      while (out.size() < target) {
        out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + word + "\"},\"finish_reason\":null}]}\n\n";
        out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"abc \"}}]}}]}\n\n";
      }
      out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"}\"}}]}}]}\n\n";
      out += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":900}}\n\ndata: [DONE]\n\n";
      break;
    case Format::ollama:
      while (out.size() < target) {
        out += "{\"model\":\"llama3.2\",\"created_at\":\"2023-08-04T08:52:19.385406455-07:00\",\"message\":{\"role\":\"assistant\",\"content\":\"" + word + "\"},\"done\":false}\n";
      }
      out += "{\"message\":{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"function\":{\"name\":\"write\",\"arguments\":{\"text\":\"x\"}}}]},\"done\":false}\n";
      out += "{\"done\":true,\"prompt_eval_count\":12,\"eval_count\":900}\n";
      break;
  }
  return out;
}

std::unique_ptr<LineParser> makeParser(Format format) {
  switch (format) {
    case Format::claude: return std::make_unique<ClaudeStreamParser>();
    case Format::openAI: return std::make_unique<OpenAIStreamParser>();
    case Format::ollama: return std::make_unique<OllamaStreamParser>();
  }
  return nullptr;
}

// Bytes → lines → events, in 16 KB reads as a socket would hand them over.
void parseThroughput(benchmark::State& state, Format format) {
  const std::string answer = recordedAnswer(format);
  size_t events = 0;
  for (auto _ : state) {
    auto parser = makeParser(format);
    net::LineSplitter splitter;
    auto line = [&](std::string_view text) {
      auto produced = parser->consume(text);
      if (!produced) {
        state.SkipWithError("the parser failed");
        return;
      }
      events += produced->size();
    };
    for (size_t at = 0; at < answer.size(); at += 16384) splitter.feed(std::string_view(answer).substr(at, 16384), line);
    splitter.finish(line);
    auto tail = parser->finish();
    events += tail ? tail->size() : 0;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_MB"] = static_cast<double>(answer.size()) / 1e6;
}

BENCHMARK_CAPTURE(parseThroughput, ClaudeSSE, Format::claude)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseThroughput, OpenAISSE, Format::openAI)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseThroughput, OllamaJSONLines, Format::ollama)->Unit(benchmark::kMillisecond);

// One event whose data comes on many lines of about 100 bytes (a text delta cut after each
// comma), ended by a blank line: the cost should grow with the lines, not with their square.
void manyLineEvent(benchmark::State& state) {
  const auto lines = static_cast<size_t>(state.range(0));
  std::string body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"start\",\n";
  for (size_t i = 0; i < lines; ++i) body += "data: \"k" + std::to_string(i) + "\":\"" + std::string(80, 'x') + "\",\n";
  body += "data: \"end\":1}}]}\n\ndata: [DONE]\n\n";
  for (auto _ : state) {
    OpenAIStreamParser parser;
    net::LineSplitter splitter;
    size_t events = 0;
    auto line = [&](std::string_view text) {
      auto produced = parser.consume(text);
      if (produced) events += produced->size();
    };
    splitter.feed(body, line);
    splitter.finish(line);
    if (events != 2) state.SkipWithError("the event was not read");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(manyLineEvent)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The server writes one text event at a time when asked, noting the moment just before
// the bytes go into its socket; the time runs until the text delta leaves the back end's
// stream on this thread (through curl, the line splitter, the parser and the channel).
void chunkToEvent(benchmark::State& state) {
  struct Feed {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<std::string> pending;
    std::atomic<int64_t> writtenAt{0};
  };
  auto feed = std::make_shared<Feed>();
  test::TestHTTPServer server([feed](const test::HTTPRequest&, test::HTTPResponder& r) {
    r.start(200, {{"Content-Type", "text/event-stream"}});
    while (true) {
      std::string piece;
      {
        std::unique_lock lock(feed->mutex);
        if (!feed->ready.wait(lock, r.stopToken(), [&] { return !feed->pending.empty(); })) return;
        piece = std::move(feed->pending.front());
        feed->pending.pop_front();
      }
      feed->writtenAt = std::chrono::steady_clock::now().time_since_epoch().count();
      if (!r.write(piece)) return;
    }
  });
  ClaudeBrain brain([] { return std::optional<std::string>("k"); }, std::make_shared<HTTPClientTransport>(), server.url());
  std::stop_source stop;
  BrainRequest request;
  request.model = "m";
  auto stream = brain.send(request, stop.get_token());
  const std::string event =
      "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"word \"}}\r\n\r\n";

  for (auto _ : state) {
    {
      std::lock_guard lock(feed->mutex);
      feed->pending.push_back(event);
    }
    feed->ready.notify_all();
    auto next = stream->next();
    auto arrived = std::chrono::steady_clock::now().time_since_epoch().count();
    if (!next || !*next) {
      state.SkipWithError("the stream ended");
      break;
    }
    std::chrono::steady_clock::duration took(arrived - feed->writtenAt.load());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  stop.request_stop();
  server.stop();
}

BENCHMARK(chunkToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(shortRun() ? 20 : 2000);

// A step whose server never answers is stopped: the time runs from the stop request until
// its stream has ended, the download included.
void stopToEnd(benchmark::State& state) {
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& r) {
    r.start(200, {{"Content-Type", "text/event-stream"}});
    r.write("event: ping\ndata: {\"type\":\"ping\"}\n\n");
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, r.stopToken(), [] { return false; });
  });
  ClaudeBrain brain([] { return std::optional<std::string>("k"); }, std::make_shared<HTTPClientTransport>(), server.url());
  BrainRequest request;
  request.model = "m";
  for (auto _ : state) {
    std::stop_source stop;
    auto stream = brain.send(request, stop.get_token());
    // Let the request reach the server and its head come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    while (true) {
      auto next = stream->next();
      if (!next || !*next) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count());
  }
  server.stop();
}

BENCHMARK(stopToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(shortRun() ? 3 : 50);

// This process's resident memory in bytes.
double residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// A server that sends as fast as its socket takes it and never ends: a 200 stream of text
// events, or a 500 whose error body never ends. The step's reader takes one event and then
// falls behind for a while (as a busy chat would); the resident memory grown meanwhile is
// reported, and the time runs from the stop request until the step's stream has ended. The
// error body ends the step by itself; its time runs from the send.
void flood(benchmark::State& state, bool errorBody) {
  const std::string piece = [&] {
    const std::string event = errorBody ? std::string(999, 'x') + "\n"
                                        : "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                                          "\"delta\":{\"type\":\"text_delta\",\"text\":\"word \"}}\n\n";
    std::string out;
    while (out.size() < (64u << 10)) out += event;
    return out;
  }();
  test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& r) {
    r.start(errorBody ? 500 : 200, {{"Content-Type", "text/event-stream"}});
    while (!r.stopToken().stop_requested() && r.write(piece)) {
    }
  });
  ClaudeBrain brain([] { return std::optional<std::string>("k"); }, std::make_shared<HTTPClientTransport>(), server.url());
  BrainRequest request;
  request.model = "m";
  const auto behind = shortRun() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000);
  double grown = 0;
  for (auto _ : state) {
    const double before = residentBytes();
    std::stop_source stop;
    const auto sentAt = std::chrono::steady_clock::now();
    auto stream = brain.send(request, stop.get_token());
    auto first = stream->next();
    auto startedAt = sentAt;
    if (!errorBody) {
      if (!first || !*first) {
        state.SkipWithError("the stream ended");
        break;
      }
      std::this_thread::sleep_for(behind);
      grown = std::max(grown, residentBytes() - before);
      startedAt = std::chrono::steady_clock::now();
      stop.request_stop();
    }
    while (true) {
      auto next = stream->next();
      if (!next || !*next) break;
    }
    if (errorBody) grown = std::max(grown, residentBytes() - before);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count());
  }
  state.counters["resident_grown_MB"] = grown / 1e6;
  server.stop();
}

BENCHMARK_CAPTURE(flood, FastStreamStop, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(shortRun() ? 2 : 5);
BENCHMARK_CAPTURE(flood, EndlessErrorBody, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(shortRun() ? 2 : 5);

}  // namespace
}  // namespace tovik

BENCHMARK_MAIN();
