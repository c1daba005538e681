#pragma once
// OpenAIStreamParser: turns the server-sent events of one streamed chat-completions response
// into BrainEvent values. Text deltas pass on at once; tool calls arrive in fragments keyed
// by a per-call index (an index may be reused for several calls, told apart by their ids)
// and are released, in order of first appearance, only when the response is complete,
// followed by one `finished` with the usage the server reported. A call's "extra_content"
// goes out as a provider block right before the call, so the back end can send it back.
// One parser per response, used from one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Brains/EventData.h"
#include "Brains/LineParser.h"

namespace tovik {

class OpenAIStreamParser final : public LineParser {
 public:
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> consume(std::string_view line) override;
  // The events of a last event left without a blank line, then the assembled calls and
  // `finished`, once (also when "[DONE]" came before).
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> finish() override;

 private:
  struct PendingCall {
    std::string id;
    std::string name;
    std::string arguments;  // fragments of the arguments' JSON text, in arrival order
    std::optional<JSONValue> extra;
  };

  std::expected<std::vector<BrainEvent>, BrainError> readAll(std::vector<EventData::Event> completed);
  // The events of one chunk.
  std::expected<std::vector<BrainEvent>, BrainError> read(const JSONValue& chunk);
  // Fails once the calls' arguments hold more than kMaxHeldBytes.
  std::expected<void, BrainError> assemble(const JSONValue& fragment);
  std::expected<std::vector<BrainEvent>, BrainError> flush();

  std::map<int64_t, PendingCall> m_calls;  // slot → call; slots 0, 1, 2… by first appearance
  std::map<int64_t, int64_t> m_slots;      // stream index → slot it currently feeds
  std::optional<TokenUsage> m_usage;
  size_t m_held = 0;  // bytes of arguments held
  EventData m_data;
  bool m_finished = false;
};

}  // namespace tovik
