/*
 * Pins how free text becomes tool names. A slug keeps ASCII letters and digits in lower case and
 * joins them with single underscores, a prefix is that slug cut to 24 characters plus an
 * underscore, and a tool name is the service's prefix followed by the action's slug, held to 64
 * characters. The slug rules run as table rows; the later tests use longer input to reach the
 * cuts.
 */
#include "Connectors/ConnectionNames.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct SlugRow {
  const char* name;
  const char* text;
  const char* slug;
};

class SlugTest : public ::testing::TestWithParam<SlugRow> {};

TEST_P(SlugTest, KeepsLettersAndDigitsWithSingleUnderscores) {
  EXPECT_EQ(ConnectionNames::slug(GetParam().text), GetParam().slug);
}

// A run of other characters counts as one separator and disappears at either end, so "!!" leaves
// nothing. A letter outside ASCII is a separator too: it vanishes at the start (rger) but leaves
// an underscore inside a word (m_ller).
INSTANTIATE_TEST_SUITE_P(Rows, SlugTest,
                         ::testing::Values(SlugRow{"padded_punctuation", "  Hello, World!  ", "hello_world"},
                                           SlugRow{"underscore_runs", "__a__b__", "a_b"},
                                           SlugRow{"punctuation_only", "!!", ""},
                                           SlugRow{"letter_outside_ascii_first", "\u00C4rger", "rger"},
                                           SlugRow{"letter_outside_ascii_inside", "M\u00FCller", "m_ller"},
                                           SlugRow{"digits", "42", "42"},
                                           SlugRow{"hyphen", "get-item", "get_item"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionNames, PrefixFallsBackAndCutsAt24) {
  // An empty slug would leave a bare underscore, so a fixed word stands in.
  EXPECT_EQ(ConnectionNames::prefix("!!"), "connection_");
  EXPECT_EQ(ConnectionNames::prefix("42"), "42_");
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(ConnectionNames::prefix(thirty), thirty.substr(0, 24) + "_");
  // A cut that ends on the slug's own underscore keeps it beside the appended one.
  EXPECT_EQ(ConnectionNames::prefix("abcdefghijklmnopqrstuvw xyz"), "abcdefghijklmnopqrstuvw__");
}

TEST(ConnectionNames, ShownNameJoinsPrefixAndActionWithin64) {
  EXPECT_EQ(ConnectionNames::tool("!!", "Mail"), "mail_tool");
  EXPECT_EQ(ConnectionNames::tool("Create Issue", "Issue Tracker"), "issue_tracker_create_issue");
  const std::string service(24, 's');  // prefix of 25 characters
  const std::string action(50, 'a');
  const std::string shown = ConnectionNames::tool(action, service);
  EXPECT_EQ(shown.size(), 64u);
  // The prefix takes 25 of the 64 characters, which leaves 39 of the action's 50.
  EXPECT_EQ(shown, service + "_" + std::string(39, 'a'));
}

}  // namespace
}  // namespace tovik
