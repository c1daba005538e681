#pragma once
// LineParser: the contract of a stream parser of one streamed model response. It is fed the
// body's lines in order and answers with the BrainEvent values each line completes. One
// parser serves exactly one response and is used from one thread; it needs no lock.

#include <expected>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"

namespace tovik {

class LineParser {
 public:
  virtual ~LineParser() = default;

  // The events that `line` (one line of the body, without its break) completes, in order;
  // possibly none. A failure ends the response: the parser is not used afterwards.
  [[nodiscard]] virtual std::expected<std::vector<BrainEvent>, BrainError> consume(std::string_view line) = 0;

  // Called once when the body has ended normally: the events only the end completes.
  [[nodiscard]] virtual std::expected<std::vector<BrainEvent>, BrainError> finish() = 0;
};

}  // namespace tovik
