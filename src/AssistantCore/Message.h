#pragma once
// The conversation vocabulary: messages and their content blocks, tool definitions, calls
// and results, risk levels and token usage. Plain values with equality and a JSON form,
// which is also the conversation file format.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Attachment.h"
#include "JSONValue.h"

namespace tovik {

enum class RiskLevel { read, act, write, danger };

struct TokenUsage {
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  JSONValue inputSchema;

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<ToolDefinition, JSONError> fromJSON(const JSONValue& json);
  bool operator==(const ToolDefinition&) const = default;
};

struct ToolCall {
  std::string id;
  std::string name;
  JSONValue arguments;

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<ToolCall, JSONError> fromJSON(const JSONValue& json);
  bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
  std::string callID;
  std::string output;
  bool isError = false;

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<ToolResult, JSONError> fromJSON(const JSONValue& json);
  bool operator==(const ToolResult&) const = default;
};

// One block of a message: a tagged union of six cases. Its payload is shared between copies
// and copied only when one is changed, so a history handed to the writer or to a turn costs a
// pointer per block, not its text.
class ContentBlock {
 public:
  enum class Kind { text, toolCall, toolResult, providerData, context, attachment };

  static ContentBlock text(std::string text);
  static ContentBlock toolCall(ToolCall call);
  static ContentBlock toolResult(ToolResult result);
  static ContentBlock providerData(JSONValue value);
  static ContentBlock context(std::string text);
  static ContentBlock attachment(Attachment attachment);

  Kind kind() const { return m_kind; }
  // The text of a `text` or `context` block; nullptr otherwise.
  const std::string* textValue() const;
  // The same, this block's own: copied first while another copy shares it.
  std::string* mutableText();
  const ToolCall* toolCallValue() const;
  const ToolResult* toolResultValue() const;
  const JSONValue* providerDataValue() const;
  const Attachment* attachmentValue() const;
  // Whether this block and `other` share one payload (neither changed since one was copied).
  bool sharesPayload(const ContentBlock& other) const { return m_payload && m_payload == other.m_payload; }

  JSONValue toJSON() const;
  // Errors include "Invalid number of keys found, expected one." for a block object with
  // no or several case members.
  [[nodiscard]] static std::expected<ContentBlock, JSONError> fromJSON(const JSONValue& json);

  bool operator==(const ContentBlock& other) const;

 private:
  using Payload = std::variant<std::string, ToolCall, ToolResult, JSONValue, Attachment>;
  ContentBlock(Kind kind, Payload payload);
  Kind m_kind;
  // Never changed while shared; null only in a block moved from.
  std::shared_ptr<Payload> m_payload;
};

struct Message {
  enum class Role { user, assistant };

  Role role = Role::user;
  std::vector<ContentBlock> content;

  static std::optional<Role> roleFromText(std::string_view text);
  static std::string_view roleText(Role role);

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<Message, JSONError> fromJSON(const JSONValue& json);
  bool operator==(const Message&) const = default;
};

// A conversation file: one JSON array of messages, oldest first. Reading fails as a whole
// on any bad block.
std::string serializeConversation(const std::vector<Message>& messages);
[[nodiscard]] std::expected<std::vector<Message>, JSONError> parseConversation(std::string_view text);

}  // namespace tovik
