#pragma once
// OllamaStreamParser: reads the JSON lines of one streamed Ollama chat reply. Every line
// stands on its own: its text, its tool calls (each with a fresh "ollama-" id) and, on the
// last line, `finished` with the token counts. Nothing is assembled across lines; the parser
// only remembers whether the body ended on a line it could not read before the last one, the
// sign of a body cut in the middle of a line.

#include "Brains/LineParser.h"

namespace tovik {

class OllamaStreamParser final : public LineParser {
 public:
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> consume(std::string_view line) override;
  // Errors: cutOff when the last line could not be read and the reply had not ended.
  [[nodiscard]] std::expected<std::vector<BrainEvent>, BrainError> finish() override;

 private:
  bool m_lastUnreadable = false;
  bool m_done = false;
};

}  // namespace tovik
