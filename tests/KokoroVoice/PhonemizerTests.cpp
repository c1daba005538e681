/*
 * Checks the way from written text to phonemes: clock times and ticket keys are rewritten first,
 * the text is cut into words and marks with numbers spelled out, and the words are then sounded
 * from the lexicon, by spelling out or by guessing. The table runs whole texts through one shared
 * phonemizer, and the two tests at the end look at the early steps alone, where a failing row can
 * be traced.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "KokoroVoice/KokoroPhonemizer.h"

namespace tovik {
namespace {

// Built at the first call and shared by the cases, so the fixture lexicons are read once; it is
// const, so one case cannot change the next.
const KokoroPhonemizer& phonemizer() {
  static const KokoroPhonemizer p = [] {
    const auto fixtures = std::filesystem::path(TOVIK_VOICE_FIXTURES);
    auto lexicon = KokoroLexicon::load(fixtures / "us_gold.json", fixtures / "us_silver.json");
    EXPECT_TRUE(lexicon);
    return KokoroPhonemizer(std::move(*lexicon));
  }();
  return p;
}

struct Case {
  const char* name;
  std::string text;
  std::string phonemes;
};

class PhonemizerCases : public ::testing::TestWithParam<Case> {};

TEST_P(PhonemizerCases, GivesThePhonemes) { EXPECT_EQ(phonemizer().phonemes(GetParam().text), GetParam().phonemes); }

// "7:05" turns into 7 oh 5, but "123:45" is no clock, so its colon stays as a mark between two
// numbers. In "1,000" the comma stays too, and 000 is read digit by digit because it starts with
// zero. "the" and "to" change with the sound that follows, as in ði before "apple" and ðə before
// "pear" or a mark. The name function must return letters, digits or underscores, as GoogleTest
// requires.
INSTANTIATE_TEST_SUITE_P(
    Text, PhonemizerCases,
    ::testing::Values(
        Case{"nothingSpeakable", "(( ' )) \"\" #", ""},
        Case{"clockWithOh", "7:05", "sˈɛvən ˈO fˈIv"},
        Case{"clockOnTheHour", "at 7:00.", "æt sˈɛvən əklˈɑk."},
        Case{"clockTwoDigits", "10:30", "tˈɛn θˈɜɹɾi"},
        Case{"threeHourDigitsIsNoClock", "123:45", "wˈʌn hˈʌndɹəd twˈɛnti θɹˈi: fˈɔɹɾi fˈIv"},
        Case{"ticketKey", "ABC-12", "ɐ bˈi sˈi twˈɛlv"},
        Case{"year", "2024", "tˈu θˈWzənd twˈɛnti fˈɔɹ"},
        Case{"leadingZeroDigitByDigit", "0042", "zˈɪɹO zˈɪɹO fˈɔɹ tˈu"},
        Case{"sixteenDigitsDigitByDigit", "1234567890123456",
             "wˈʌn tˈu θɹˈi fˈɔɹ fˈIv sˈɪks sˈɛvən ˈAt nˈIn zˈɪɹO wˈʌn tˈu θɹˈi fˈɔɹ fˈIv sˈɪks"},
        Case{"single", "5", "fˈIv"},
        Case{"thousandsSeparator", "1,000", "wˈʌn, zˈɪɹO zˈɪɹO zˈɪɹO"},
        Case{"decimal", "3.5", "θɹˈi. fˈIv"},
        Case{"minusIsAGap", "-5", "fˈIv"},
        Case{"lettersThenDigits", "abc123", "ˌAbˌisˈi wˈʌn hˈʌndɹəd twˈɛnti θɹˈi"},
        Case{"curlyApostrophe", "don’t", "dˈOnt"},
        Case{"quotedWordIsDropped", "'quoted' hello", "həlˈO"},
        Case{"spaceBeforeMarkRemoved", "Hello , world", "həlˈO, wˈɜɹld"},
        Case{"theBeforeVowel", "the apple", "ði ˈæpᵊl"},
        Case{"theBeforeConsonant", "the pear", "ðə pˈɛɹ"},
        Case{"theBeforeMark", "the.", "ðə."},
        Case{"toBeforeVowel", "to eat", "tʊ ˈit"},
        Case{"toBeforeConsonant", "to see", "tə sˈi"},
        Case{"toAtTheEnd", "to", "tˈu"},
        Case{"articleBeforeWord", "a pear", "ɐ pˈɛɹ"},
        Case{"guessedWord", "blorpe", "blˈɔɹp"},
        Case{"acronymSpelled", "NASA", "ˈɛn ˈA ˈɛs ˈA"},
        Case{"longCapitalisedGuessed", "Blorpix", "blˈɔɹpɪks"},
        Case{"builtInNameWhole", "macOS", "mˌækˈOˌɛs"},
        Case{"camelCaseSplit", "fooBar", "fˈu bˈɑɹ"},
        Case{"camelCaseLowerStart", "iPhone", "ˈɪ fˈOn"},
        Case{"capitalRunStaysWhole", "HTMLParser", "htmlpˈɑɹsəɹ"},
        Case{"namesOverLexicons", "Tovik and Kokoro", "tˈOvɪk ænd kˈOkəɹO"},
        Case{"joinersAreGaps", "foo/bar_foo-bar", "fˈu bˈɑɹ fˈu bˈɑɹ"},
        Case{"marksKept", "Hello; world: see — it… ok?", "həlˈO; wˈɜɹld: sˈi— ɪt… ˈɑk?"},
        Case{"otherScriptsSilent", "Привет 5 日本 ok", "fˈIv ˈɑk"},
        Case{"titleAbbreviation", "Dr. Smith", "dɹ. smˈɪθ"},
        Case{"latinAbbreviation", "e.g.", "ˈɛ. ɡ."},
        Case{"inflectedFromLexicon", "tickets meeting", "tˈɪkɪts mˈiɾɪŋ"}),
    [](const auto& info) { return std::string(info.param.name); });

// The hour loses its leading zero, and minutes below ten get "oh". X-1 is left alone: a single
// letter before the hyphen does not make a ticket key.
TEST(KokoroPhonemizer, PreparesClockTimesAndTicketKeys) {
  EXPECT_EQ(KokoroPhonemizer::prepared("At 09:00, 9:07 and 12:45 see PROJ-1234 or X-1."),
            "At 9 o'clock, 9 oh 7 and 12 45 see P R O J 1234 or X-1.");
}

// The predicate tells whether the lexicon knows a word. A known "fooBar" stays whole, an unknown
// one is split at its capital; the space is returned as an item of its own.
TEST(KokoroPhonemizer, WordsKeepKnownWordsWhole) {
  auto keepAll = [](const std::string&) { return true; };
  auto keepNone = [](const std::string&) { return false; };
  EXPECT_EQ(KokoroPhonemizer::words("fooBar 12", keepAll), (std::vector<std::string>{"fooBar", " ", "twelve"}));
  EXPECT_EQ(KokoroPhonemizer::words("fooBar", keepNone), (std::vector<std::string>{"foo", "Bar"}));
  // A leading zero switches to single digits, so 007 does not become seven.
  EXPECT_EQ(KokoroPhonemizer::spokenNumber("007"), (std::vector<std::string>{"zero", "zero", "seven"}));
  EXPECT_EQ(KokoroPhonemizer::spokenNumber("123"), (std::vector<std::string>{"one", "hundred", "twenty", "three"}));
}

}  // namespace
}  // namespace tovik
