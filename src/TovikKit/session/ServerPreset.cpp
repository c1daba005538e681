/*
 * Finds the page where a key is made, choosing by back end first and, for an OpenAI-compatible
 * one, by address. The stored address and each preset's pass through the same normalising before
 * they are compared.
 */
#include "TovikKit/session/ServerPreset.h"

#include "AssistantCore/Text.h"
#include "TovikKit/session/BackendKind.h"

namespace tovik {

namespace {

constexpr const char* kClaudeKeyPage = "https://console.anthropic.com/settings/keys";

std::string normalised(std::string_view address) {
  // "Host/V1//" becomes "host/v1"; slashes alone become an empty string, where the loop must stop
  // before calling back().
  std::string text = text::lowercased(text::trimWhitespace(address));
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

const std::vector<ServerPreset>& ServerPreset::all() {
  // Built once, on first use. The first entry takes its address from a default AppSettings, so it
  // follows that default.
  static const std::vector<ServerPreset> presets{
      {"LM Studio", AppSettings{}.openAIBaseURL, std::nullopt},
      {"Gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "https://aistudio.google.com/apikey"},
      {"OpenAI", "https://api.openai.com/v1", "https://platform.openai.com/api-keys"},
      {"OpenRouter", "https://openrouter.ai/api/v1", "https://openrouter.ai/keys"},
      {"Groq", "https://api.groq.com/openai/v1", "https://console.groq.com/keys"},
  };
  return presets;
}

std::optional<ServerPreset> ServerPreset::matching(std::string_view baseURL) {
  const std::string wanted = normalised(baseURL);
  for (const auto& preset : all()) {
    if (normalised(preset.baseURL) == wanted) return preset;
  }
  return std::nullopt;
}

std::optional<std::string> ServerPreset::keyPageFor(const AppSettings& settings, bool personal) {
  switch (Backends::inUse(settings, personal)) {
    case BackendKind::claude:
      return kClaudeKeyPage;
    case BackendKind::openai:
      // A matching preset without a key page, such as LM Studio, gives none, just as an unknown
      // address does.
      if (const auto preset = matching(settings.openAIBaseURL)) return preset->keyPage;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace tovik
