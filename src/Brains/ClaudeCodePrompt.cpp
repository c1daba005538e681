/*
 * Turns a chat request into the program's command line and its one line of JSON input. The central
 * choice is made in plan: resume a remembered session and send only the new message, or start
 * afresh and send the earlier messages along as a transcript. Sessions are found by a hash of the
 * conversation, so sessionKey has to give the same value when a reply ends and when the next turn
 * is planned. Nothing here keeps state between calls.
 */
#include "Brains/ClaudeCodePrompt.h"

#include <algorithm>
#include <cstdio>

#include "AssistantCore/Digest.h"
#include "AssistantCore/Text.h"
#include "Brains/ClaudeBrain.h"

namespace tovik::ClaudeCodePrompt {

namespace {

// Applies to each tool result on its own, not to the transcript as a whole.
constexpr size_t kResultLimit = 2000;

}  // namespace

// Empty blocks are skipped, so a message made only of tool results gives an empty string. Both
// sessionKey and plan use that to tell such messages from ones the user wrote.
std::string userText(const Message& message) {
  std::vector<std::string> parts;
  for (const auto& block : message.content) {
    if (block.kind() != ContentBlock::Kind::text && block.kind() != ContentBlock::Kind::context) continue;
    if (!block.textValue()->empty()) parts.push_back(*block.textValue());
  }
  return text::join(parts, "\n\n");
}

std::vector<Attachment> attachments(const Message& message) {
  std::vector<Attachment> out;
  for (const auto& block : message.content)
    if (const Attachment* a = block.attachmentValue()) out.push_back(*a);
  return out;
}

// Joined without a separator, unlike userText: the host collects the same reply from deltas as one
// string, so blocks "Hel" and "lo" must give "Hello" here for the keys to match.
std::string assistantText(const Message& message) {
  std::string out;
  for (const auto& block : message.content)
    if (block.kind() == ContentBlock::Kind::text) out += *block.textValue();
  return out;
}

std::optional<std::string> sessionKey(const std::string& system, const std::string& model,
                                      const std::vector<Message>& messages) {
  auto last = std::find_if(messages.rbegin(), messages.rend(),
                           [](const Message& m) { return m.role == Message::Role::assistant; });
  // Before the first answer there is no session to find, hence no key.
  if (last == messages.rend()) return std::nullopt;
  std::vector<std::string> parts{system, model};
  for (const auto& message : messages) {
    // Of the assistant's messages only the last one counts, and tool traffic is left out. "Hi", a
    // tool call, its result and the answer "Done" give the parts system, model, "Hi", "Done".
    if (message.role != Message::Role::user) continue;
    std::string text = userText(message);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  parts.push_back(assistantText(*last));
  // The zero byte keeps the parts apart, so "ab" and "c" do not hash like "a" and "bc". The length
  // 1 is needed because a plain "\0" literal would be read as an empty string.
  std::string key = sha256Hex(text::join(parts, std::string_view("\0", 1)));
  if (key.empty()) return std::nullopt;  // libcrypto missing: no key rather than one shared by every chat
  return key;
}

std::string transcript(const std::vector<Message>& messages) {
  std::vector<std::string> lines;
  for (const auto& message : messages) {
    const std::string speaker = message.role == Message::Role::user ? "User: " : "Assistant: ";
    for (const auto& block : message.content) {
      switch (block.kind()) {
        case ContentBlock::Kind::text:
        case ContentBlock::Kind::context:
          if (!block.textValue()->empty()) lines.push_back(speaker + *block.textValue());
          break;
        case ContentBlock::Kind::toolCall: {
          const ToolCall& call = *block.toolCallValue();
          lines.push_back("[Assistant used the tool " + call.name + " with " + call.arguments.serialized() + "]");
          break;
        }
        case ContentBlock::Kind::toolResult: {
          const ToolResult& result = *block.toolResultValue();
          lines.push_back(std::string("[") + (result.isError ? "The tool failed" : "The tool returned") + ": " +
                          text::truncated(result.output, kResultLimit, "\u2026 (shortened)") + "]");
          break;
        }
        case ContentBlock::Kind::providerData:
          break;
        case ContentBlock::Kind::attachment: {
          const Attachment& a = *block.attachmentValue();
          // Text attachments are written out in full; other kinds appear only as a mention, since
          // earlier files are not sent again.
          lines.push_back(a.kind == Attachment::Kind::text ? "User: " + a.asText() : a.mention());
          break;
        }
      }
    }
  }
  return text::join(lines, "\n");
}

ClaudeCodePlan plan(const BrainRequest& request, const SessionMap& sessions) {
  std::vector<Message> history = request.messages;
  std::optional<std::string> newText;
  std::vector<Attachment> newAttachments;
  if (!history.empty() && history.back().role == Message::Role::user) {
    std::string text = userText(history.back());
    auto files = attachments(history.back());
    // A last message that holds only tool results stays in the history and goes into the
    // transcript. A message with files but no text still counts as new, with an empty text.
    if (!text.empty() || !files.empty()) {
      newText = std::move(text);
      newAttachments = std::move(files);
      history.pop_back();
    }
  }
  // Nothing came before, so the message goes out without a transcript; an empty request sends
  // continueText.
  if (history.empty()) return {newText.value_or(std::string(continueText)), newAttachments, std::nullopt};
  if (newText) {
    // The history no longer contains the new message, so it ends where the host stood when it
    // remembered the session. A changed system text, model or earlier user text gives another key
    // and leads to the replay below.
    if (auto key = sessionKey(request.system, request.model, history)) {
      if (auto it = sessions.find(*key); it != sessions.end()) return {*newText, newAttachments, it->second};
    }
  }
  std::string text = std::string(transcriptOpening) + transcript(history) + std::string(transcriptClosing) +
                     newText.value_or(std::string(continueText));
  return {std::move(text), newAttachments, std::nullopt};
}

std::string systemPrompt(const std::string& system) { return system.empty() ? std::string(defaultSystem) : system; }

std::vector<std::string> arguments(const std::string& systemFile, const std::string& model, const ClaudeCodePlan& plan,
                                   const std::string& newSessionID, const std::optional<std::string>& toolServer) {
  std::vector<std::string> args{"-p",
                                "--input-format",
                                "stream-json",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--include-partial-messages",
                                "--setting-sources",
                                "",
                                "--strict-mcp-config",
                                "--tools",
                                "",
                                "--disable-slash-commands",
                                "--permission-prompts",
                                "none",
                                "--system-prompt-file",
                                systemFile};
  // A blank model leaves the flag out, and the program uses its own default.
  if (!text::trimSpacesAndTabs(model).empty()) {
    args.push_back("--model");
    args.push_back(model);
  }
  if (toolServer) {
    args.insert(args.end(), {"--mcp-config", *toolServer, "--allowedTools", "mcp__tovik"});
    if (plan.resume) {
      args.insert(args.end(), {"--resume", *plan.resume});
    } else {
      // Used only for a fresh session with tools; a resumed one keeps its own ID and newSessionID
      // goes unused.
      args.insert(args.end(), {"--session-id", newSessionID});
    }
  } else {
    args.push_back("--no-session-persistence");
  }
  return args;
}

std::string inputLine(const std::string& text, const std::vector<Attachment>& attachments) {
  JSONValue content = JSONValue::array();
  for (const auto& attachment : attachments) content.push(ClaudeBrain::block(attachment));
  // Files come first, then the text. An empty text is left out beside files, but without files it
  // is sent all the same, so that content is not an empty array.
  if (!text.empty() || attachments.empty()) content.push(JSONValue::object({{"type", "text"}, {"text", text}}));
  JSONValue line = JSONValue::object(
      {{"type", "user"}, {"message", JSONValue::object({{"role", "user"}, {"content", std::move(content)}})}});
  return line.serialized();
}

}  // namespace tovik::ClaudeCodePrompt
