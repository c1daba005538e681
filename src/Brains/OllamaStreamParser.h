#pragma once
// OllamaStreamParser: reads the JSON lines of one streamed Ollama chat reply. Every line
// stands on its own: its text, its tool calls (each with a fresh "ollama-" id) and, on the
// last line, `finished` with the token counts. Nothing is assembled across lines, so the
// parser keeps no state and has no final events.

#include "Brains/LineParser.h"

namespace tovik {

class OllamaStreamParser final : public LineParser {
 public:
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> consume(std::string_view line) override;
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> finish() override { return {}; }
};

}  // namespace tovik
