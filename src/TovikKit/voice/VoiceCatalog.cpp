#include "TovikKit/voice/VoiceCatalog.h"

#include <algorithm>
#include <array>

namespace tovik {

namespace {

// Families of voices that are never offered, by identifier prefix.
constexpr std::array<std::string_view, 2> kExcludedPrefixes{"com.apple.speech.synthesis.voice.", "com.apple.eloquence."};

bool offered(const VoiceOption& voice) {
  if (!voice.language.starts_with("en")) return false;
  return std::none_of(kExcludedPrefixes.begin(), kExcludedPrefixes.end(),
                      [&](std::string_view prefix) { return voice.id.starts_with(prefix); });
}

}  // namespace

std::string VoiceOption::label() const {
  const char* grade = quality >= 3 ? " (Premium, " : quality == 2 ? " (Enhanced, " : " (";
  return name + grade + language + ")";
}

std::vector<VoiceOption> VoiceCatalog::selectable(const std::vector<VoiceOption>& voices) {
  std::vector<VoiceOption> kept;
  std::copy_if(voices.begin(), voices.end(), std::back_inserter(kept), offered);
  std::stable_sort(kept.begin(), kept.end(), [](const VoiceOption& a, const VoiceOption& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    const bool aUS = a.language == "en-US";
    const bool bUS = b.language == "en-US";
    if (aUS != bUS) return aUS;
    return a.name < b.name;
  });
  return kept;
}

std::optional<std::string> VoiceCatalog::resolve(std::string_view saved, const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  if (!saved.empty() && std::any_of(kept.begin(), kept.end(), [&](const VoiceOption& v) { return v.id == saved; })) {
    return std::string(saved);
  }
  if (!kept.empty() && kept.front().quality >= 2) return kept.front().id;
  return std::nullopt;
}

std::optional<VoiceOption> VoiceCatalog::better(std::string_view id, const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  auto it = std::find_if(kept.begin(), kept.end(), [&](const VoiceOption& v) { return v.id == id; });
  if (it == kept.end() || it->quality >= kept.front().quality) return std::nullopt;
  return kept.front();
}

bool VoiceCatalog::hasNaturalVoice(const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  return std::any_of(kept.begin(), kept.end(), [](const VoiceOption& v) { return v.quality >= 2; });
}

}  // namespace tovik
