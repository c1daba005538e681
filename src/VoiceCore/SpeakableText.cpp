/*
 * Strips markdown by a fixed sequence of replacements, then folds white space and trims. Text that
 * opens with a code fence is replaced whole by a fixed phrase.
 */
#include "VoiceCore/SpeakableText.h"

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"

namespace tovik::SpeakableText {

namespace {

std::string removeAll(std::string text, std::string_view what) {
  // `pos` stays put after an erase: five underscores lose two pairs and keep one.
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) text.erase(pos, what.size());
  return text;
}

}  // namespace

std::string make(std::string_view input) {
  if (text::startsWith(text::trimWhitespace(input), "```")) return "code omitted";
  std::string s(input);
  // Before bare addresses, whose pattern would swallow the closing parenthesis.
  s = voicetext::replaceAll(s, R"(\[([^\]]+)\]\([^)]*\))", "$1");
  s = voicetext::replaceAll(s, R"(https?://\S+)", "link");
  s = voicetext::replaceAll(s, R"(`?memory-(?:file|item):[A-Za-z0-9/-]+`?)", "");
  s = voicetext::replaceAll(s, R"(`([^`]*)`)", "$1");
  s = voicetext::replaceAll(s, R"((?m)^\s{0,3}#{1,6}\s+)", "");
  s = voicetext::replaceAll(s, R"((?m)^\s*[-*+]\s+)", "");
  s = removeAll(std::move(s), "**");
  s = removeAll(std::move(s), "__");
  s = removeAll(std::move(s), "*");
  for (auto& c : s) {
    if (c == '|') c = ' ';
  }
  // After the heading and bullet patterns, which need the line breaks folded here.
  s = voicetext::replaceAll(s, R"(\s+)", " ");
  return text::trimWhitespace(s);
}

}  // namespace tovik::SpeakableText
