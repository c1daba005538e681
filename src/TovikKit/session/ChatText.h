#pragma once
// Small text rules of the chat window: where an approved web action sends data, the split of
// a reply into prose and code blocks, and link addresses made visible. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Message.h"

namespace tovik {

namespace ApprovalSummary {

// "Goes to <host>. The address is <n> characters long." for a call whose "url" argument is
// an address with a host; none otherwise.
std::optional<std::string> destination(const ToolCall& call);

}  // namespace ApprovalSummary

struct MarkdownBlock {
  enum class Kind { prose, code };
  Kind kind = Kind::prose;
  std::string text;
  bool operator==(const MarkdownBlock&) const = default;
};

namespace MarkdownBlocks {

// Prose and fenced code blocks in order; fence lines are dropped, an unclosed fence runs to
// the end, blank blocks are left out.
std::vector<MarkdownBlock> split(std::string_view text);
// Rewrites each link "[label](address)" as the address alone when the label is the address,
// else as "label (address)".
std::string visibleLinks(std::string_view text);

}  // namespace MarkdownBlocks

}  // namespace tovik
