#pragma once
// ClaudeStreamParser: reads the server-sent events of one streamed Messages API response,
// line by line, into BrainEvent values: reply text as it arrives, complete tool calls with
// parsed arguments, blocks the service must see again verbatim (thinking blocks and any kind
// this app does not know), a reset when the service falls back to another model, and the
// final token counts. It decides which endings are failures: a refusal, the output limit hit
// inside a tool call, an error event, tool arguments that are not a JSON object.
// One parser per response, used from one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Brains/EventData.h"
#include "Brains/LineParser.h"

namespace tovik {

class ClaudeStreamParser final : public LineParser {
 public:
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> consume(std::string_view line) override;
  // The events of a last event left without a blank line; everything else comes from the
  // lines themselves.
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> finish() override;

 private:
  struct PendingTool {
    std::string id;
    std::string name;
    std::string json;  // the argument text so far
  };

  std::expected<std::vector<BrainEvent>, BrainError> readAll(std::vector<EventData::Event> completed);
  // The events of one payload.
  std::expected<std::vector<BrainEvent>, BrainError> read(const JSONValue& payload);
  std::expected<std::vector<BrainEvent>, BrainError> blockStart(const JSONValue& payload);
  // Fails once tool arguments and thinking hold more than kMaxHeldBytes.
  std::expected<std::vector<BrainEvent>, BrainError> blockDelta(const JSONValue& payload);
  std::expected<std::vector<BrainEvent>, BrainError> blockStop(const JSONValue& payload);
  std::expected<std::vector<BrainEvent>, BrainError> messageStop();
  std::expected<std::vector<BrainEvent>, BrainError> appendToProviderBlock(int64_t index, const std::string& member,
                                                                        const JSONValue* fragment);

  std::map<int64_t, PendingTool> m_tools;
  std::map<int64_t, JSONValue::Object> m_providerBlocks;
  // Text members of open provider blocks, grown in place and set into the block at its end.
  std::map<int64_t, std::map<std::string, std::string>> m_providerTexts;
  size_t m_held = 0;  // bytes of arguments and provider text held
  int64_t m_inputTokens = 0;
  int64_t m_outputTokens = 0;
  std::optional<std::string> m_stopReason;
  EventData m_data;
};

}  // namespace tovik
