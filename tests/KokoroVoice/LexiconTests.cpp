/*
 * Checks how KokoroLexicon finds the sound of a word: built-in names first, then the gold and
 * silver tables as written, then in lower case, and past those by deriving an inflected form from
 * its stem. Most tables are written inline through lexiconWith; the loading test reads fixture
 * files. The parameterised suite gives the lexicon a stem and asks for another word, so a sound
 * that comes back must have been derived.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KokoroVoice/KokoroLexicon.h"

namespace tovik {
namespace {

KokoroLexicon lexiconWith(KokoroLexicon::Table gold, KokoroLexicon::Table silver = {}) {
  return KokoroLexicon(std::move(gold), std::move(silver));
}

TEST(KokoroLexicon, BuiltInNamesWinWhateverTheCase) {
  // Entries for the same name in both tables must lose to the built-in sound.
  auto lexicon = lexiconWith({{"Tovik", "x"}, {"tovik", "y"}}, {{"TOVIK", "z"}});
  EXPECT_EQ(lexicon.entry("Tovik"), "tˈOvɪk");
  EXPECT_EQ(lexicon.entry("TOVIK"), "tˈOvɪk");
  EXPECT_EQ(lexicon.entry("macOS"), "mˌækˈOˌɛs");
}

TEST(KokoroLexicon, ExactSpellingBeforeLowerCase) {
  // "POLISH" has no entry as written, so it falls to "polish" and takes B, whereas "Polish" is
  // found directly.
  auto both = lexiconWith({{"Polish", "A"}, {"polish", "B"}});
  EXPECT_EQ(both.entry("Polish"), "A");
  EXPECT_EQ(both.entry("POLISH"), "B");
  auto lowerOnly = lexiconWith({{"polish", "B"}});
  EXPECT_EQ(lowerOnly.entry("Polish"), "B");
  auto silverExact = lexiconWith({{"polish", "gold"}}, {{"Polish", "silver"}});
  EXPECT_EQ(silverExact.entry("Polish"), "silver");  // silver as written comes before gold in lower case
  EXPECT_EQ(lexiconWith({}).entry("nothing"), std::nullopt);
}

TEST(KokoroLexicon, FileEntriesTakeStringsAndDefaults) {
  // An object gives its DEFAULT string and is dropped without one, as are numbers, lists and null.
  // Valid JSON that is no object yields an empty table; malformed text is a failure.
  auto table = KokoroLexicon::tableFromJSON(
      R"({"read": {"DEFAULT": "x", "VERB": "y"}, "lead": {"NOUN": "n"}, "count": 3, "list": ["a"], "none": null, "word": "w"})");
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, (KokoroLexicon::Table{{"read", "x"}, {"word", "w"}}));
  auto array = KokoroLexicon::tableFromJSON(R"(["not", "an", "object"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->empty());
  EXPECT_FALSE(KokoroLexicon::tableFromJSON("{not json"));
}

TEST(KokoroLexicon, LoadsFilesAndReportsUnreadableOnes) {
  const auto fixtures = std::filesystem::path(TOVIK_VOICE_FIXTURES);
  auto lexicon = KokoroLexicon::load(fixtures / "us_gold.json", fixtures / "us_silver.json");
  ASSERT_TRUE(lexicon);
  EXPECT_EQ(lexicon->entry("read"), "ɹˈid");
  EXPECT_EQ(lexicon->entry("lead"), std::nullopt);
  EXPECT_EQ(lexicon->entry("Phone"), "fˈOn");  // silver, in lower case
  // One unreadable file of the two fails the whole load.
  EXPECT_FALSE(KokoroLexicon::load(fixtures / "us_gold.json", fixtures / "missing.json"));
}

// An empty sound means that no rule may cut the word down to the stem in the table.
struct Inflection {
  const char* name;
  KokoroLexicon::Table gold;
  std::string word;
  std::optional<std::string> sound;
};

class Inflections : public ::testing::TestWithParam<Inflection> {};

TEST_P(Inflections, DeriveFromTheStem) {
  const auto lexicon = lexiconWith(GetParam().gold);
  EXPECT_EQ(lexicon.pronunciation(GetParam().word), GetParam().sound);
}

// "waited" flaps the t of its stem between vowels, while "wanted" keeps it after n. "running"
// loses its doubled n and "making" gets its e back. The last five rows tempt a rule: cutting one
// letter from "add" or "boss" would reach the entry in the table, and must not.
INSTANTIATE_TEST_SUITE_P(
    Stems, Inflections,
    ::testing::Values(
        Inflection{"plural", {{"cat", "kˈæt"}}, "cats", "kˈæts"},
        Inflection{"threeLetterPlural", {{"it", "ɪt"}}, "its", "ɪts"},
        Inflection{"esPlural", {{"bus", "bˈʌs"}}, "buses", "bˈʌsᵻz"},
        Inflection{"iesPlural", {{"city", "sˈɪti"}}, "cities", "sˈɪtiz"},
        Inflection{"possessive", {{"dog", "dˈɔɡ"}}, "dog's", "dˈɔɡz"},
        Inflection{"pastAfterT", {{"want", "wˈɑnt"}}, "wanted", "wˈɑntᵻd"},
        Inflection{"flappedPast", {{"wait", "wˈAt"}}, "waited", "wˈAɾᵻd"},
        Inflection{"voicelessPast", {{"walk", "wˈɔk"}}, "walked", "wˈɔkt"},
        Inflection{"voicedPast", {{"play", "plˈA"}}, "played", "plˈAd"},
        Inflection{"pastAfterD", {{"fade", "fˈAd"}}, "faded", "fˈAdᵻd"},
        Inflection{"doubledIng", {{"run", "ɹˈʌn"}}, "running", "ɹˈʌnɪŋ"},
        Inflection{"silentEIng", {{"make", "mˈAk"}}, "making", "mˈAkɪŋ"},
        Inflection{"flappedIng", {{"get", "ɡˈɛt"}}, "getting", "ɡˈɛɾɪŋ"},
        Inflection{"upperCaseWordUsesLowerStem", {{"cat", "kˈæt"}}, "CATS", "kˈæts"},
        Inflection{"ddNotCutByOne", {{"ad", "ˈæd"}}, "add", std::nullopt},
        Inflection{"eedNotCutByTwo", {{"fe", "fˈA"}}, "feed", std::nullopt},
        Inflection{"threeLettersWithoutS", {{"ca", "kˈɑ"}}, "cat", std::nullopt},
        Inflection{"ssNotCut", {{"bos", "bˈɑs"}}, "boss", std::nullopt},
        Inflection{"tooShort", {{"a", "ɐ"}}, "as", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Letters are looked up in upper case. One letter without an entry, the c here, refuses the whole
// word instead of leaving a gap.
TEST(KokoroLexicon, SpellsOutFromTheGoldLetters) {
  const auto lexicon = lexiconWith({{"A", "ˈA"}, {"B", "bˈi"}});
  EXPECT_EQ(lexicon.spelledOut("ab"), "ˈA bˈi");
  EXPECT_EQ(lexicon.spelledOut(""), std::nullopt);
  EXPECT_EQ(lexicon.spelledOut("abc"), std::nullopt);
}

}  // namespace
}  // namespace tovik
