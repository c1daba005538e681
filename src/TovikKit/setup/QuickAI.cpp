#include "TovikKit/setup/QuickAI.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "Brains/ClaudeBrain.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/ServerPreset.h"

namespace tovik::QuickAIs {

namespace {

constexpr std::string_view kGeminiPreset = "Gemini";
constexpr std::string_view kLocalModel = "qwen3:4b";
constexpr std::string_view kGeminiPreview = "gemini-3-flash-preview";
// The prefixes Google and Anthropic give their API keys.
constexpr std::string_view kGoogleKeyPrefix = "AIza";
constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";
constexpr size_t kGoogleKeyLength = 39;
constexpr size_t kAnthropicKeyMinimum = 40;

std::optional<ServerPreset> geminiPreset() {
  for (const ServerPreset& preset : ServerPreset::all()) {
    if (preset.name == kGeminiPreset) return preset;
  }
  return std::nullopt;
}

// Letters, marks and numbers of any script, "-" and "_"; false for invalid UTF-8.
bool onlyKeyCharacters(std::string_view text) {
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '_') continue;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

std::string_view bare(std::string_view name) {
  constexpr std::string_view prefix = "models/";
  if (name.starts_with(prefix) && name.size() > prefix.size()) name.remove_prefix(prefix.size());
  return name;
}

bool asciiDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The version of a name that is exactly "gemini-<digits and dots>-flash" with an optional
// "-latest" or three-digit revision; none for any other name. Pieces that do not read as a
// whole number are left out.
std::optional<std::vector<int64_t>> flashVersion(std::string_view name) {
  constexpr std::string_view head = "gemini-";
  constexpr std::string_view flash = "-flash";
  if (!name.starts_with(head)) return std::nullopt;
  name.remove_prefix(head.size());
  const size_t end = name.find_first_not_of("0123456789.");
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  const std::string_view version = name.substr(0, end);
  std::string_view rest = name.substr(end);
  if (!rest.starts_with(flash)) return std::nullopt;
  rest.remove_prefix(flash.size());
  const bool suffixOK = rest.empty() || rest == "-latest" || (rest.size() == 4 && rest[0] == '-' && asciiDigits(rest.substr(1)));
  if (!suffixOK) return std::nullopt;

  std::vector<int64_t> numbers;
  for (const std::string& piece : text::split(version, '.')) {
    if (piece.empty()) continue;
    int64_t value = 0;
    const auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error == std::errc() && ptr == piece.data() + piece.size()) numbers.push_back(value);
  }
  return numbers;
}

std::optional<std::string> recommendedGemini(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  for (const std::string& name : names) {
    if (bare(name) == kGeminiPreview) return name;
  }
  const std::string* best = nullptr;
  std::vector<int64_t> bestVersion;
  for (const std::string& name : names) {
    auto version = flashVersion(bare(name));
    if (!version) continue;
    // Only a strictly greater version replaces the best, so ties go to the first listed.
    if (!best || bestVersion < *version) {
      best = &name;
      bestVersion = std::move(*version);
    }
  }
  if (best) return *best;
  for (const std::string& name : names) {
    if (bare(name).find("flash") != std::string_view::npos) return name;
  }
  return names.front();
}

}  // namespace

const std::vector<QuickAI>& allCases() {
  static const std::vector<QuickAI> cases{QuickAI::gemini, QuickAI::claude, QuickAI::local};
  return cases;
}

std::optional<std::string> keyPage(QuickAI option) {
  switch (option) {
    case QuickAI::gemini: {
      const auto preset = geminiPreset();
      return preset ? preset->keyPage : std::nullopt;
    }
    case QuickAI::claude: {
      // The page the back-end section links for the messages API.
      AppSettings claude;
      claude.backend = "claude";
      return ServerPreset::keyPageFor(claude, false);
    }
    case QuickAI::local:
      return std::nullopt;
  }
  return std::nullopt;
}

void choose(QuickAI option, AppSettings& settings) {
  switch (option) {
    case QuickAI::gemini: {
      settings.backend = "openai";
      const auto preset = geminiPreset();
      settings.openAIBaseURL = preset ? preset->baseURL : std::string();
      settings.model.clear();
      break;
    }
    case QuickAI::claude:
      settings.backend = "claude";
      settings.model = std::string(ClaudeBrain::defaultModel);
      break;
    case QuickAI::local:
      settings.backend = "ollama";
      // Line breaks count as content here: only spaces and tabs make the address empty.
      if (text::trimSpacesAndTabs(settings.ollamaBaseURL).empty()) {
        settings.ollamaBaseURL = std::string(localServerAddress);
      }
      settings.model.clear();
      break;
  }
}

std::optional<QuickAI> chosen(const AppSettings& settings, bool personal) {
  switch (Backends::inUse(settings, personal)) {
    case BackendKind::claude:
      return QuickAI::claude;
    case BackendKind::claudeCode:
    case BackendKind::antigravity:
      return std::nullopt;
    case BackendKind::ollama:
      return QuickAI::local;
    case BackendKind::openai: {
      const auto preset = ServerPreset::matching(settings.openAIBaseURL);
      if (preset && preset->name == kGeminiPreset) return QuickAI::gemini;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<QuickAI> wizardDefault(const AppSettings& settings, bool hasKey, bool personal) {
  if (Backends::inUse(settings, personal) == BackendKind::claude && !hasKey) return QuickAI::gemini;
  return std::nullopt;
}

std::optional<QuickAI> kindOfKey(std::string_view key) {
  const std::string trimmed = text::trimWhitespace(key);
  if (trimmed.empty() || !onlyKeyCharacters(trimmed)) return std::nullopt;
  const size_t length = text::characterCount(trimmed);
  if (trimmed.starts_with(kGoogleKeyPrefix)) {
    return length == kGoogleKeyLength ? std::optional(QuickAI::gemini) : std::nullopt;
  }
  if (trimmed.starts_with(kAnthropicKeyPrefix)) {
    return length >= kAnthropicKeyMinimum ? std::optional(QuickAI::claude) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> recommended(QuickAI option, const std::vector<std::string>& listed) {
  const std::vector<std::string> names = ModelChoices::usable(listed);
  switch (option) {
    case QuickAI::claude:
      return std::nullopt;
    case QuickAI::local:
      if (names.empty()) return std::nullopt;
      if (std::ranges::find(names, kLocalModel) != names.end()) return std::string(kLocalModel);
      return names.front();
    case QuickAI::gemini:
      return recommendedGemini(names);
  }
  return std::nullopt;
}

}  // namespace tovik::QuickAIs
