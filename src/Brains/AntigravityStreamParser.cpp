/*
 * Turns one output line at a time into signals, carrying the conversation id, the last step that
 * gave text and whether that text ended in a blank line from call to call. Step updates stream the
 * reply piece by piece; the result line then closes the run, either with usage and the
 * conversation id or with a failure. Lines must arrive in the order printed, because the result is
 * judged by whether text came before it. error() sorts failure texts by the words they hold.
 */
#include "Brains/AntigravityStreamParser.h"

#include <array>

#include "AssistantCore/Text.h"

namespace tovik {

namespace {

// Entries in these lists must be lower case, because error() lowercases the text before it looks
// for them.
constexpr std::array<std::string_view, 5> kSignInWords{"not logged in", "sign in", "log in", "unauthenticated",
                                                       "invalid credentials"};
constexpr std::array<std::string_view, 4> kRateWords{"resource_exhausted", "quota", "rate limit", "limit reached"};
constexpr std::array<std::string_view, 2> kBusyWords{"overloaded", "unavailable"};

template <size_t N>
bool holdsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<ClaudeCodeSignal> AntigravityStreamParser::consume(std::string_view line) {
  auto parsed = JSONValue::parse(line);
  if (!parsed) return {};
  // Taken before the event is looked at, so a line that gives no signal can still set the id.
  if (auto id = parsed->string("conversation_id")) m_conversationID = *id;
  auto event = parsed->string("event");
  if (!event) return {};

  if (*event == "step_update") {
    const JSONValue* step = parsed->get("step_update");
    // A missing step_type also compares unequal here, so such a step is skipped.
    if (!step || step->string("step_type") != "agent_response") return {};
    auto piece = step->string("text_delta");
    if (!piece || piece->empty()) return {};
    const JSONValue* index = step->get("step_index");
    std::optional<double> number = index ? index->doubleValue() : std::nullopt;
    std::vector<ClaudeCodeSignal> out;
    // Text from a new step starts a new paragraph: "Hello" from step 1 and "World" from step 2
    // give "Hello", "\n\n", "World". No break is added when the earlier piece already ended with
    // one.
    if (m_lastStep && (!number || *number != *m_lastStep) && !m_endedWithBreak)
      out.push_back(ClaudeCodeSignal::makeEvent(BrainEvent::textDelta("\n\n")));
    m_lastStep = number;
    m_endedWithBreak = piece->ends_with("\n\n");
    out.push_back(ClaudeCodeSignal::makeEvent(BrainEvent::textDelta(*piece)));
    return out;
  }

  if (*event == "result") {
    const JSONValue* result = parsed->get("result");
    if (!result || !result->isObject()) return {};
    if (auto id = result->string("conversation_id")) m_conversationID = *id;
    if (result->string("status") == "SUCCESS") {
      std::vector<ClaudeCodeSignal> out;
      // Once a step has been recorded its text was already sent, and sending the result's response
      // too would repeat the reply.
      if (!m_lastStep) {
        const std::string response = result->string("response").value_or("");
        // A success with nothing but spaces and line feeds is reported as a failure; a non-empty
        // denied_actions array decides which message explains it.
        if (response.find_first_not_of(" \n") == std::string::npos) {
          const JSONValue* denied = result->get("denied_actions");
          const bool refused = denied && denied->arrayValue() && !denied->arrayValue()->empty();
          return {ClaudeCodeSignal::failed(
              BrainError::badResponse(std::string(refused ? permissionRefusal : stoppedEarly)))};
        }
        out.push_back(ClaudeCodeSignal::makeEvent(BrainEvent::textDelta(response)));
      }
      std::optional<TokenUsage> usage;
      if (const JSONValue* u = result->get("usage")) {
        auto in = u->get("input_tokens") ? u->get("input_tokens")->intValue() : std::nullopt;
        auto outTokens = u->get("output_tokens") ? u->get("output_tokens")->intValue() : std::nullopt;
        if (in && outTokens) usage = TokenUsage{*in, *outTokens};
      }
      out.push_back(ClaudeCodeSignal::ended(usage, m_conversationID));
      return out;
    }
    // A result without a status lands here as well. The most specific text wins: the error's
    // message, a plain text error, the response, then the status.
    std::string failure;
    const JSONValue* error = result->get("error");
    if (error && error->string("message")) {
      failure = *error->string("message");
    } else if (error && error->stringValue()) {
      failure = *error->stringValue();
    } else if (auto response = result->string("response")) {
      failure = *response;
    } else if (auto status = result->string("status")) {
      failure = *status;
    }
    return {ClaudeCodeSignal::failed(AntigravityStreamParser::error(failure))};
  }
  return {};
}

// The order of the checks decides mixed texts: "Quota reached, sign in to continue" is
// unauthorized, not a 429, because the sign-in words are tried first.
BrainError AntigravityStreamParser::error(std::string_view text) {
  const std::string lower = text::lowercased(text);
  if (holdsAny(lower, kSignInWords)) return BrainError::unauthorized();
  if (holdsAny(lower, kRateWords)) return BrainError::transient(429);
  if (holdsAny(lower, kBusyWords)) return BrainError::transient();
  return BrainError::badResponse("Antigravity: " + text::prefix(text, 300));
}

}  // namespace tovik
