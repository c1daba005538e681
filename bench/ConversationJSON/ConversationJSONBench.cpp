// Reading and writing a conversation file of about 1 MB (64 KB when TOVIK_BENCH_SHORT is set
// and not "0"): the whole path (messages to text and back), and our JSON writer and reader
// beside nlohmann/json's dump() and parse() of the same document in the same run, with the
// ratios printed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "AssistantCore/Message.h"

#include "../ShortRun.h"

namespace {

using namespace tovik;

using tovik::bench::shortRun;

// A chat of user questions, tool steps and answers, grown until its file reaches `bytes`.
std::vector<Message> conversation(size_t bytes) {
  std::vector<Message> messages;
  // Counts the serialized messages alone, and is checked only between turns, so the result always
  // holds whole turns and passes `bytes` by at most one turn's worth. Zero bytes gives an empty
  // conversation.
  size_t size = 0;
  for (int turn = 0; size < bytes; ++turn) {
    const std::string n = std::to_string(turn);
    Message question{Message::Role::user,
                     {ContentBlock::context("Current date: Sunday 13 December 2026, 09:" + n),
                      ContentBlock::text("Could you look up the release notes for version " + n +
                                         " and summarise what changed in the networking code? Ünïcödé ✓")}};
    // The call id is built from the turn number, so it differs between turns and matches the tool
    // result below.
    Message step{Message::Role::assistant,
                 {ContentBlock::text("Let me search for that."),
                  ContentBlock::providerData(JSONValue::object({{"type", "thinking"}, {"signature", std::string(120, 's')}})),
                  ContentBlock::toolCall(ToolCall{"call_" + n, "web_search",
                                                  JSONValue::object({{"query", "release notes " + n},
                                                                     {"limit", 5},
                                                                     {"filters", JSONValue::array({"news", "docs"})}})})}};
    // The line break, quotes and tab make the writer escape and the reader unescape, which the
    // long run of one letter would not.
    Message results{Message::Role::user,
                    {ContentBlock::toolResult(ToolResult{"call_" + n, std::string(600, 'r') + "\n\"quoted\"\tpath/x", false})}};
    Message answer{Message::Role::assistant,
                   {ContentBlock::text(std::string(300, 'a') + " — the connection pool now retries once.")}};
    // Pointers let the four locals be moved into the list; an initializer list of messages would
    // hold const copies. The size is taken first, because the move may empty the message.
    for (auto* m : {&question, &step, &results, &answer}) {
      size += m->toJSON().serialized().size();
      messages.push_back(std::move(*m));
    }
  }
  return messages;
}

size_t targetBytes() { return shortRun() ? 64 * 1024 : 1024 * 1024; }

void BM_SerializeConversation(benchmark::State& state) {
  // Built before the loop, so only the serializing is timed.
  const auto messages = conversation(targetBytes());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = serializeConversation(messages);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseConversation(benchmark::State& state) {
  const std::string text = serializeConversation(conversation(targetBytes()));
  for (auto _ : state) {
    auto messages = parseConversation(text);
    if (!messages) state.SkipWithError("the conversation did not read back");
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Built on the first call and kept, so our code and nlohmann/json work on the same bytes.
const std::string& documentText() {
  static const std::string text = serializeConversation(conversation(targetBytes()));
  return text;
}

// Mean time per iteration of each case, by name, for the ratios.
std::map<std::string, double>& means() {
  static std::map<std::string, double> m;
  return m;
}

// Times the whole loop with its own clock, because main needs the means after the run. The library
// may call a case several times with growing iteration counts; each call overwrites the entry, so
// the last one stays. For example, 0.5 s over 100 iterations stores 0.005.
template <class F>
void timedCase(benchmark::State& state, const char* name, F&& work) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  means()[name] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

void BM_WriteOurs(benchmark::State& state) {
  const JSONValue document = *JSONValue::parse(documentText());
  // This name is a key that main puts together again from "write" or "read" and the suffix; change
  // both together.
  timedCase(state, "write ours", [&] {
    std::string text = document.serialized();
    benchmark::DoNotOptimize(text);
  });
}

void BM_WriteNlohmann(benchmark::State& state) {
  const nlohmann::json document = nlohmann::json::parse(documentText());
  timedCase(state, "write nlohmann", [&] {
    std::string text = document.dump();
    benchmark::DoNotOptimize(text);
  });
}

void BM_ReadOurs(benchmark::State& state) {
  // The parsed document dies inside the lambda, so freeing it counts towards the time, here as in
  // the nlohmann/json case.
  timedCase(state, "read ours", [&] {
    auto document = JSONValue::parse(documentText());
    benchmark::DoNotOptimize(document);
  });
}

void BM_ReadNlohmann(benchmark::State& state) {
  timedCase(state, "read nlohmann", [&] {
    auto document = nlohmann::json::parse(documentText());
    benchmark::DoNotOptimize(document);
  });
}

BENCHMARK(BM_SerializeConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond);
// Cases run in the order registered, so in a full run the write cases have already built the
// shared text, before their own timing starts.
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; whatever is left is reported and ends the program
  // before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = means();
  std::fprintf(stderr, "document of %zu bytes\n", documentText().size());
  for (const char* step : {"write", "read"}) {
    const std::string ours = std::string(step) + " ours", theirs = std::string(step) + " nlohmann";
    // A filter can leave out either case. Checking first also keeps the operator[] below from
    // adding a zero entry and dividing by it.
    if (!m.contains(ours) || !m.contains(theirs)) continue;
    // Seconds become milliseconds, and a ratio below 1 means ours is faster: 4 ms against 5 ms
    // prints 0.80.
    std::fprintf(stderr, "%s: ours %.3f ms, nlohmann/json %.3f ms, ours / theirs %.2f\n", step, m[ours] * 1e3,
                 m[theirs] * 1e3, m[ours] / m[theirs]);
  }
  return 0;
}
