/*
 * Builds the program's command line and reads its model list. fitted() plans a request against the
 * known sessions, renders it with text() and, when the result exceeds kMaxPromptBytes, bisects
 * over how many of the earliest messages to drop. Its text and plan are what arguments() needs.
 */
#include "Brains/AntigravityPrompt.h"

#include "AssistantCore/Text.h"

namespace tovik::AntigravityPrompt {

std::string text(const BrainRequest& request, const ClaudeCodePlan& plan) {
  std::vector<std::string> parts;
  if (!plan.text.empty()) parts.push_back(plan.text);
  for (const auto& attachment : plan.attachments) {
    std::string asText = attachment.asText();
    if (!asText.empty()) parts.push_back(std::move(asText));
  }
  std::string body = text::join(parts, "\n\n");
  // The system instructions open a new conversation only; a resumed one gets the body alone.
  if (plan.resume || request.system.empty()) return body;
  return std::string(instructionsOpening) + request.system + std::string(instructionsClosing) + body;
}

std::optional<FittedPrompt> fitted(const BrainRequest& request, const SessionMap& sessions) {
  // The prompt without the `drop` earliest messages.
  auto without = [&](size_t drop) {
    // Planned anew for each length, because the plan depends on the messages and the text on
    // whether the plan resumes.
    BrainRequest shorter = request;
    shorter.messages.erase(shorter.messages.begin(), shorter.messages.begin() + static_cast<ptrdiff_t>(drop));
    FittedPrompt prompt{ClaudeCodePrompt::plan(shorter, sessions), {}};
    prompt.text = text(shorter, prompt.plan);
    return prompt;
  };
  auto fits = [](const FittedPrompt& prompt) { return prompt.text.size() <= kMaxPromptBytes; };
  FittedPrompt whole = without(0);
  if (fits(whole)) return whole;
  if (request.messages.size() < 2) return std::nullopt;
  const size_t most = request.messages.size() - 1;
  FittedPrompt best = without(most);
  if (!fits(best)) return std::nullopt;
  // The fewest messages to leave out: the more are left out, the shorter the prompt.
  size_t low = 0;  // too long
  size_t high = most;  // fits
  // Low is too long, high fits, and best is the prompt for high. With 9 messages high starts at 8:
  // if 4 fits, 2 does not and 3 does, the loop ends with three dropped.
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    FittedPrompt candidate = without(middle);
    if (fits(candidate)) {
      high = middle;
      best = std::move(candidate);
    } else {
      low = middle;
    }
  }
  return best;
}

std::vector<std::string> arguments(const std::string& model, const std::string& text,
                                   const std::optional<std::string>& conversation) {
  std::vector<std::string> args{"--output-format", "stream-json", "--disable-slash-commands"};
  const std::string trimmed = text::trimSpacesAndTabs(model);
  if (!trimmed.empty()) args.insert(args.end(), {"--model", trimmed});
  if (conversation) args.insert(args.end(), {"--conversation", *conversation});
  // One argument with the flag, so a prompt that starts with a dash stays part of it.
  args.push_back("-p=" + text);
  return args;
}

std::vector<std::string> models(std::string_view output) {
  std::vector<std::string> names;
  for (const auto& line : text::split(output, '\n')) {
    if (line.empty()) continue;
    auto fields = text::split(line, '\t');
    // "alpha", a tab and "Alpha One" give alpha; a line without a tab, or with a space before the
    // first one, is skipped.
    if (fields.size() < 2 || fields[0].empty() || fields[0].find(' ') != std::string::npos) continue;
    names.push_back(fields[0]);
  }
  return names;
}

}  // namespace tovik::AntigravityPrompt
