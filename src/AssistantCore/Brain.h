#pragma once
// The model back-end contract. A Brain turns one BrainRequest (one model step) into a
// stream of BrainEvent values, fed from a thread of the back end's own. Implementations
// must accept calls from any thread.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Channel.h"
#include "Message.h"

namespace tovik {

struct BrainRequest {
  std::string system;
  std::vector<Message> messages;
  std::vector<ToolDefinition> tools;
  std::string model;
  bool operator==(const BrainRequest&) const = default;
};

struct BrainEvent {
  enum class Kind { textDelta, toolCall, providerBlock, finished, resetNonText };
  Kind kind = Kind::textDelta;
  std::string text;                 // textDelta
  ToolCall call;                    // toolCall
  JSONValue block;                  // providerBlock
  std::optional<TokenUsage> usage;  // finished

  static BrainEvent textDelta(std::string text) { return {Kind::textDelta, std::move(text), {}, {}, {}}; }
  static BrainEvent toolCall(ToolCall call) { return {Kind::toolCall, {}, std::move(call), {}, {}}; }
  static BrainEvent providerBlock(JSONValue value) { return {Kind::providerBlock, {}, {}, std::move(value), {}}; }
  static BrainEvent finished(std::optional<TokenUsage> usage) { return {Kind::finished, {}, {}, {}, usage}; }
  static BrainEvent resetNonText() { return {Kind::resetNonText, {}, {}, {}, {}}; }
  bool operator==(const BrainEvent&) const = default;
};

// A back end's failure. It carries no sentence for the user: the chat session words it.
struct BrainError {
  enum class Kind {
    missingAPIKey,     // text: the back end
    unreachable,       // text: the address tried
    modelNotInstalled, // text: the model
    accessDenied,      // text: the reason given
    transient,         // status: the HTTP status, or none for a network failure; text: kTimedOut when a time limit passed
    badResponse,       // text: what was wrong
    unauthorized,
    refused,
    contextTooLong,
  };
  Kind kind = Kind::badResponse;
  std::string text;
  std::optional<int> status;

  static BrainError missingAPIKey(std::string backend) { return {Kind::missingAPIKey, std::move(backend), {}}; }
  static BrainError unreachable(std::string address) { return {Kind::unreachable, std::move(address), {}}; }
  static BrainError modelNotInstalled(std::string model) { return {Kind::modelNotInstalled, std::move(model), {}}; }
  static BrainError accessDenied(std::string reason) { return {Kind::accessDenied, std::move(reason), {}}; }
  static BrainError transient(std::optional<int> status = std::nullopt) { return {Kind::transient, {}, status}; }
  static constexpr const char* kTimedOut = "timed out";
  // The server did not answer within the request's time limits.
  static BrainError timedOut() { return {Kind::transient, kTimedOut, {}}; }
  static BrainError badResponse(std::string text) { return {Kind::badResponse, std::move(text), {}}; }
  static constexpr const char* kCutOff = "The reply was cut short here: the server stopped sending in the middle of it.";
  // The body ended in the middle of an event: what came before it is a reply cut short.
  static BrainError cutOff() { return badResponse(kCutOff); }
  bool isCutOff() const { return kind == Kind::badResponse && text == kCutOff; }
  static BrainError unauthorized() { return {Kind::unauthorized, {}, {}}; }
  static BrainError refused() { return {Kind::refused, {}, {}}; }
  static BrainError contextTooLong() { return {Kind::contextTooLong, {}, {}}; }

  // For logs only.
  std::string description() const;
  bool operator==(const BrainError&) const = default;
};

using BrainStream = Channel<BrainEvent, BrainError>;

class Brain {
 public:
  virtual ~Brain() = default;

  // Starts one model step and returns its stream at once; never fails itself: every
  // failure travels in the stream. When `stop` is requested the back end ends the stream
  // promptly (normally or with a failure).
  virtual std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop = {}) = 0;

  // Blocking: the model names the back end offers, or the failure.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, BrainError> checkConnection(
      std::stop_token stop = {}) = 0;
};

}  // namespace tovik
