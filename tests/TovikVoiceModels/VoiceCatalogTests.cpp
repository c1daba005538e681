#include <gtest/gtest.h>

#include "TovikKit/voice/VoiceCatalog.h"

namespace tovik {
namespace {

using Voices = std::vector<VoiceOption>;

VoiceOption voice(std::string id, std::string name, std::string language, int quality) {
  return VoiceOption{std::move(id), std::move(name), std::move(language), quality};
}

std::vector<std::string> ids(const Voices& voices) {
  std::vector<std::string> out;
  for (const auto& v : voices) out.push_back(v.id);
  return out;
}

TEST(VoiceCatalog, LabelsNameTheGradeAndLanguage) {
  EXPECT_EQ(voice("a", "Ava", "en-US", 3).label(), "Ava (Premium, en-US)");
  EXPECT_EQ(voice("a", "Ava", "en-US", 4).label(), "Ava (Premium, en-US)");
  EXPECT_EQ(voice("b", "Amy", "en-GB", 2).label(), "Amy (Enhanced, en-GB)");
  EXPECT_EQ(voice("c", "Fred", "en-US", 1).label(), "Fred (en-US)");
}

struct SelectCase {
  const char* name;
  Voices voices;
  std::vector<std::string> selectable;
};

class Selectable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selectable, FiltersAndOrders) { EXPECT_EQ(ids(VoiceCatalog::selectable(GetParam().voices)), GetParam().selectable); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Selectable,
    ::testing::Values(
        SelectCase{"empty", {}, {}},
        SelectCase{"englishOnly", {voice("gb", "Amy", "en-GB", 1), voice("fr", "Zoé", "fr-FR", 3)}, {"gb"}},
        SelectCase{"excludedFamilies",
                   {voice("com.apple.speech.synthesis.voice.Bells", "Bells", "en-US", 1),
                    voice("com.apple.eloquence.en-US.Rocko", "Rocko", "en-US", 1), voice("ok", "Kate", "en-US", 1)},
                   {"ok"}},
        SelectCase{"usBeforeOthersAtEqualQuality",
                   {voice("amy", "Amy", "en-GB", 2), voice("zoe", "Zoe", "en-US", 2)}, {"zoe", "amy"}},
        SelectCase{"byNameAtEqualQualityAndLanguage",
                   {voice("zoe", "Zoe", "en-US", 2), voice("amy", "Amy", "en-US", 2), voice("au", "Lee", "en-AU", 3)},
                   {"au", "amy", "zoe"}},
        SelectCase{"plainCharacterOrder", {voice("b", "bob", "en-US", 1), voice("a", "Zed", "en-US", 1)}, {"a", "b"}},
        SelectCase{"tiesKeepTheirOrder", {voice("x", "Sam", "en-US", 1), voice("y", "Sam", "en-US", 1)}, {"x", "y"}}),
    [](const auto& info) { return std::string(info.param.name); });

const Voices kPlain{voice("fred", "Fred", "en-US", 1), voice("kate", "Kate", "en-GB", 1)};
const Voices kMixed{voice("fred", "Fred", "en-US", 1), voice("ava", "Ava", "en-US", 3), voice("amy", "Amy", "en-GB", 2),
                    voice("com.apple.eloquence.en-US.Rocko", "Rocko", "en-US", 3), voice("fr", "Zoé", "fr-FR", 3)};

TEST(VoiceCatalog, ResolvesTheSavedChoiceOrTheBestGoodVoice) {
  struct Case {
    std::string saved;
    const Voices* voices;
    std::optional<std::string> resolved;
  };
  const Voices none;
  const std::vector<Case> cases{
      {"", &none, std::nullopt},
      {"fred", &none, std::nullopt},
      {"", &kPlain, std::nullopt},
      {"kate", &kPlain, "kate"},
      {"", &kMixed, "ava"},
      {"fred", &kMixed, "fred"},           // kept even though better voices exist
      {"gone", &kMixed, "ava"},            // no longer installed
      {"fr", &kMixed, "ava"},              // not English
      {"com.apple.eloquence.en-US.Rocko", &kMixed, "ava"},
  };
  for (const auto& c : cases) EXPECT_EQ(VoiceCatalog::resolve(c.saved, *c.voices), c.resolved) << c.saved;
}

TEST(VoiceCatalog, SuggestsABetterVoiceOnlyWhenOneIsInstalled) {
  EXPECT_EQ(VoiceCatalog::better("fred", kMixed), kMixed[1]);
  EXPECT_EQ(VoiceCatalog::better("amy", kMixed), kMixed[1]);
  EXPECT_FALSE(VoiceCatalog::better("ava", kMixed));
  EXPECT_FALSE(VoiceCatalog::better("fr", kMixed));
  EXPECT_FALSE(VoiceCatalog::better("fred", kPlain));  // same quality as the best
  EXPECT_FALSE(VoiceCatalog::better("fred", {}));
}

TEST(VoiceCatalog, KnowsWhetherAnyGoodVoiceCanBeOffered) {
  EXPECT_TRUE(VoiceCatalog::hasNaturalVoice(kMixed));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice(kPlain));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice({}));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice({voice("fr", "Zoé", "fr-FR", 3)}));
}

TEST(VoiceCatalog, InstalledComesFromTheSystemsList) {
  int asked = 0;
  VoiceCatalog catalog([&] {
    ++asked;
    return kPlain;
  });
  EXPECT_EQ(catalog.installed(), kPlain);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(VoiceCatalog(nullptr).installed().empty());
}

}  // namespace
}  // namespace tovik
