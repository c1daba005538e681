// Reading and writing a conversation file of about 1 MB (64 KB when TOVIK_BENCH_SHORT is set).
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "AssistantCore/Message.h"

namespace {

using namespace tovik;

bool shortRun() {
  const char* v = std::getenv("TOVIK_BENCH_SHORT");
  return v && *v && std::string(v) != "0";
}

// A chat of user questions, tool steps and answers, grown until its file reaches `bytes`.
std::vector<Message> conversation(size_t bytes) {
  std::vector<Message> messages;
  size_t size = 0;
  for (int turn = 0; size < bytes; ++turn) {
    const std::string n = std::to_string(turn);
    Message question{Message::Role::user,
                     {ContentBlock::context("Current date: Sunday 13 December 2026, 09:" + n),
                      ContentBlock::text("Could you look up the release notes for version " + n +
                                         " and summarise what changed in the networking code? Ünïcödé ✓")}};
    Message step{Message::Role::assistant,
                 {ContentBlock::text("Let me search for that."),
                  ContentBlock::providerData(JSONValue::object({{"type", "thinking"}, {"signature", std::string(120, 's')}})),
                  ContentBlock::toolCall(ToolCall{"call_" + n, "web_search",
                                                  JSONValue::object({{"query", "release notes " + n},
                                                                     {"limit", 5},
                                                                     {"filters", JSONValue::array({"news", "docs"})}})})}};
    Message results{Message::Role::user,
                    {ContentBlock::toolResult(ToolResult{"call_" + n, std::string(600, 'r') + "\n\"quoted\"\tpath/x", false})}};
    Message answer{Message::Role::assistant,
                   {ContentBlock::text(std::string(300, 'a') + " — the connection pool now retries once.")}};
    for (auto* m : {&question, &step, &results, &answer}) {
      size += m->toJSON().serialized().size();
      messages.push_back(std::move(*m));
    }
  }
  return messages;
}

size_t targetBytes() { return shortRun() ? 64 * 1024 : 1024 * 1024; }

void BM_SerializeConversation(benchmark::State& state) {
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

BENCHMARK(BM_SerializeConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConversation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
