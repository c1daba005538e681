#pragma once
// LineParser: the contract of a stream parser of one streamed model response. It is fed the
// body's lines in order and answers with the BrainEvent values each line completes. One
// parser serves exactly one response and is used from one thread; it needs no lock.

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"

namespace tovik {

// The most a response holds back until the block it belongs to ends (a tool call's arguments,
// thinking): as much as a chat keeps of a reply's text. Past it the response fails with
// kHeldTooLongMessage, so a server that sends without end is not piled up to its body's limit.
inline constexpr size_t kMaxHeldBytes = 4u << 20;
inline constexpr std::string_view kHeldTooLongMessage = "The model's reply was longer than a chat can hold.";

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
