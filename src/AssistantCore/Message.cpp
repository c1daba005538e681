/*
 * Converts messages, content blocks and tool records to JSON and back, and manages the payload
 * that copies of a block share. Writing nests the toJSON calls from conversation to message to
 * block to payload. Reading mirrors this with fromJSON, where the first error is passed up
 * unchanged and ends the whole parse. The block's Kind links both directions: it picks the case
 * name on writing and is recovered from that name on reading.
 */
#include "Message.h"

#include <array>
#include <atomic>

namespace tovik {

namespace {

std::unexpected<JSONError> fail(std::string message) { return std::unexpected(JSONError{std::move(message)}); }

// Keeps two errors apart, an absent member and one of the wrong type, and names the key in both.
// An empty string passes. The result is a copy, so it does not depend on `json` staying alive.
std::expected<std::string, JSONError> requireString(const JSONValue& json, std::string_view key) {
  auto* v = json.get(key);
  if (!v) return fail("missing member '" + std::string(key) + "'");
  if (!v->stringValue()) return fail("member '" + std::string(key) + "' is not a string");
  return *v->stringValue();
}

// Tests presence only: whatever kind of value the member holds is accepted and copied.
std::expected<JSONValue, JSONError> requireAny(const JSONValue& json, std::string_view key) {
  auto* v = json.get(key);
  if (!v) return fail("missing member '" + std::string(key) + "'");
  return *v;
}

// Indexed by ContentBlock::Kind, so the order here must match the enum's. A new kind needs its
// name at the same position, or blocks would be written and read under another case.
constexpr std::array<std::string_view, 6> kCaseNames = {"text", "toolCall", "toolResult",
                                                        "providerData", "context", "attachment"};

}  // namespace

JSONValue ToolDefinition::toJSON() const {
  return JSONValue::object({{"name", name}, {"description", description}, {"inputSchema", inputSchema}});
}

// Members are checked in turn and the first bad one decides the error. Members not asked for here
// are ignored, and the schema itself is not examined.
std::expected<ToolDefinition, JSONError> ToolDefinition::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("a tool definition is not an object");
  auto name = requireString(json, "name");
  if (!name) return std::unexpected(name.error());
  auto description = requireString(json, "description");
  if (!description) return std::unexpected(description.error());
  auto schema = requireAny(json, "inputSchema");
  if (!schema) return std::unexpected(schema.error());
  return ToolDefinition{*name, *description, *schema};
}

JSONValue ToolCall::toJSON() const { return JSONValue::object({{"id", id}, {"name", name}, {"arguments", arguments}}); }

std::expected<ToolCall, JSONError> ToolCall::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("a tool call is not an object");
  auto id = requireString(json, "id");
  if (!id) return std::unexpected(id.error());
  auto name = requireString(json, "name");
  if (!name) return std::unexpected(name.error());
  auto args = requireAny(json, "arguments");
  if (!args) return std::unexpected(args.error());
  return ToolCall{*id, *name, *args};
}

JSONValue ToolResult::toJSON() const {
  return JSONValue::object({{"callID", callID}, {"output", output}, {"isError", isError}});
}

std::expected<ToolResult, JSONError> ToolResult::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("a tool result is not an object");
  auto callID = requireString(json, "callID");
  if (!callID) return std::unexpected(callID.error());
  auto output = requireString(json, "output");
  if (!output) return std::unexpected(output.error());
  auto* isError = json.get("isError");
  if (!isError) return fail("missing member 'isError'");
  // Tests whether the value is a flag at all, not what it says: false is accepted as well as true.
  if (!isError->boolValue()) return fail("member 'isError' is not a flag");
  return ToolResult{*callID, *output, *isError->boolValue()};
}

ContentBlock ContentBlock::text(std::string text) { return {Kind::text, std::move(text)}; }
ContentBlock ContentBlock::toolCall(ToolCall call) { return {Kind::toolCall, std::move(call)}; }
ContentBlock ContentBlock::toolResult(ToolResult result) { return {Kind::toolResult, std::move(result)}; }
ContentBlock ContentBlock::providerData(JSONValue value) { return {Kind::providerData, std::move(value)}; }
// Stored as a plain string just like a `text` block, so only the kind tells the two apart.
ContentBlock ContentBlock::context(std::string text) { return {Kind::context, std::move(text)}; }
ContentBlock ContentBlock::attachment(Attachment attachment) { return {Kind::attachment, std::move(attachment)}; }

ContentBlock::ContentBlock(Kind kind, Payload payload)
    : m_kind(kind), m_payload(std::make_shared<Payload>(std::move(payload))) {}

namespace {

// Null both for a block moved from, which has no payload, and for a payload of another type, so
// the accessors built on this need no check of their own.
template <typename T, typename Shared>
const T* payloadAs(const Shared& payload) {
  return payload ? std::get_if<T>(payload.get()) : nullptr;
}

}  // namespace

const std::string* ContentBlock::textValue() const { return payloadAs<std::string>(m_payload); }

// Copy on write. With two blocks sharing one text the count is 2, so this block gets its own
// payload and the other keeps the old text. Don't hold the pointer across a later copy of this
// block: that copy would share the payload, and a change through the pointer would show in both.
std::string* ContentBlock::mutableText() {
  // Checked before the count, so a block without text is never cloned for nothing.
  if (!payloadAs<std::string>(m_payload)) return nullptr;
  if (m_payload.use_count() != 1) {
    m_payload = std::make_shared<Payload>(*m_payload);
  } else {
    // Another copy may just have let it go on another thread: its reads come before the change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return std::get_if<std::string>(m_payload.get());
}

const ToolCall* ContentBlock::toolCallValue() const { return payloadAs<ToolCall>(m_payload); }
const ToolResult* ContentBlock::toolResultValue() const { return payloadAs<ToolResult>(m_payload); }
const JSONValue* ContentBlock::providerDataValue() const { return payloadAs<JSONValue>(m_payload); }
const Attachment* ContentBlock::attachmentValue() const { return payloadAs<Attachment>(m_payload); }

bool ContentBlock::operator==(const ContentBlock& other) const {
  // Needed besides the payload comparison: a `text` and a `context` block with the same string
  // hold equal payloads.
  if (m_kind != other.m_kind) return false;
  // Spares copies that still share a payload the deep comparison. Two moved-from blocks of one
  // kind also end here as equal, since both pointers are null.
  if (m_payload == other.m_payload) return true;
  if (!m_payload || !other.m_payload) return false;
  return *m_payload == *other.m_payload;
}

// Gives one member named after the kind, whose value wraps the payload: a text block "hi" becomes
// {"text":{"_0":"hi"}}. The accessors are dereferenced unchecked, so the block must not have been
// moved from.
JSONValue ContentBlock::toJSON() const {
  JSONValue payload;
  switch (m_kind) {
    case Kind::text:
    case Kind::context: payload = *textValue(); break;
    case Kind::toolCall: payload = toolCallValue()->toJSON(); break;
    case Kind::toolResult: payload = toolResultValue()->toJSON(); break;
    case Kind::providerData: payload = *providerDataValue(); break;
    case Kind::attachment: payload = attachmentValue()->toJSON(); break;
  }
  // Built with set(): an initializer list would copy the payload.
  JSONValue wrapper;
  wrapper.set("_0", std::move(payload));
  JSONValue out;
  out.set(std::string(kCaseNames[static_cast<size_t>(m_kind)]), std::move(wrapper));
  return out;
}

std::expected<ContentBlock, JSONError> ContentBlock::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("a content block is not an object");
  std::optional<size_t> found;
  // Goes through all six names rather than stopping at the first hit, so an object with both
  // "text" and "context" is refused instead of read as one of them. Other members do not count.
  for (size_t i = 0; i < kCaseNames.size(); ++i) {
    if (json.get(kCaseNames[i])) {
      if (found) return fail("Invalid number of keys found, expected one.");
      found = i;
    }
  }
  if (!found) return fail("Invalid number of keys found, expected one.");
  const JSONValue& wrapper = *json.get(kCaseNames[*found]);
  if (!wrapper.isObject()) return fail("a content block's payload is not an object");
  const JSONValue* payload = wrapper.get("_0");
  if (!payload) return fail("missing member '_0'");
  // The position in kCaseNames is the kind's value: "toolResult" is found at 2, which is
  // Kind::toolResult.
  auto kind = static_cast<Kind>(*found);
  switch (kind) {
    case Kind::text:
    case Kind::context:
      if (!payload->stringValue()) return fail("a text payload is not a string");
      return kind == Kind::text ? text(*payload->stringValue()) : context(*payload->stringValue());
    case Kind::toolCall: {
      auto c = ToolCall::fromJSON(*payload);
      if (!c) return std::unexpected(c.error());
      return toolCall(std::move(*c));
    }
    case Kind::toolResult: {
      auto r = ToolResult::fromJSON(*payload);
      if (!r) return std::unexpected(r.error());
      return toolResult(std::move(*r));
    }
    case Kind::providerData: return providerData(*payload);
    case Kind::attachment: {
      auto a = Attachment::fromJSON(*payload);
      if (!a) return std::unexpected(a.error());
      return attachment(std::move(*a));
    }
  }
  // Each kind returns inside the switch; this ends the function for a value outside the enum.
  return fail("unknown content block");
}

// Exact match, case included: "User" gives none, which Message::fromJSON reports as an unknown
// role.
std::optional<Message::Role> Message::roleFromText(std::string_view text) {
  if (text == "user") return Role::user;
  if (text == "assistant") return Role::assistant;
  return std::nullopt;
}

std::string_view Message::roleText(Role role) { return role == Role::user ? "user" : "assistant"; }

JSONValue Message::toJSON() const {
  JSONValue::Array blocks;
  blocks.reserve(content.size());
  for (const auto& b : content) blocks.push_back(b.toJSON());
  JSONValue out;
  out.set("role", std::string(roleText(role)));
  out.set("content", JSONValue(std::move(blocks)));
  return out;
}

std::expected<Message, JSONError> Message::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("a message is not an object");
  auto roleText = requireString(json, "role");
  if (!roleText) return std::unexpected(roleText.error());
  auto role = roleFromText(*roleText);
  if (!role) return fail("unknown role '" + *roleText + "'");
  auto* content = json.get("content");
  if (!content) return fail("missing member 'content'");
  if (!content->arrayValue()) return fail("member 'content' is not an array");
  Message m{*role, {}};
  m.content.reserve(content->arrayValue()->size());
  // Order is kept, and one bad block drops the blocks already read. An empty array gives a message
  // without content.
  for (const auto& b : *content->arrayValue()) {
    auto block = ContentBlock::fromJSON(b);
    if (!block) return std::unexpected(block.error());
    m.content.push_back(std::move(*block));
  }
  return m;
}

std::string serializeConversation(const std::vector<Message>& messages) {
  JSONValue::Array items;
  items.reserve(messages.size());
  for (const auto& m : messages) items.push_back(m.toJSON());
  return JSONValue(std::move(items)).serialized();
}

// Takes what serializeConversation writes. "[]" is a valid conversation with no messages, while a
// single message object outside an array is refused.
std::expected<std::vector<Message>, JSONError> parseConversation(std::string_view text) {
  auto json = JSONValue::parse(text);
  if (!json) return std::unexpected(json.error());
  if (!json->arrayValue()) return fail("a conversation is not an array");
  std::vector<Message> out;
  out.reserve(json->arrayValue()->size());
  for (const auto& m : *json->arrayValue()) {
    auto message = Message::fromJSON(m);
    if (!message) return std::unexpected(message.error());
    out.push_back(std::move(*message));
  }
  return out;
}

}  // namespace tovik
