/*
 * Pins the pure text helpers behind the tools, none of which needs a service: HTML to plain text,
 * reading and writing dates, the wording of errors, and building and parsing web search pages.
 * Input goes in as literals and the result is compared whole, so a change in spacing or wording
 * shows up here. Dates are compared as instants, often against the same moment written in UTC,
 * which checks the zone arithmetic apart from the formatting.
 */
#include <gtest/gtest.h>

#include "Printers.h"

#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/DuckDuckGo.h"
#include "BuiltinTools/HTMLText.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {
namespace {

// name becomes the end of the generated test name, so it has to be unique and made of letters and
// digits.
struct HTMLCase {
  const char* name;
  const char* html;
  const char* text;
};

class HTMLTextCases : public testing::TestWithParam<HTMLCase> {};

TEST_P(HTMLTextCases, GivesPlainText) { EXPECT_EQ(HTMLText::plain(GetParam().html), GetParam().text); }

// Some rows fix less obvious rules. A '<' followed by a blank is text, but '<10' opens a tag that
// never ends and swallows the rest. An unclosed svg drops everything after it. Numeric references
// are resolved before named ones, so '&#38;lt;' becomes '&lt;' and then '<', while '&amp;amp;' is
// decoded only once. Invalid or overlong numbers stay as written. '</scripts>' ends a script
// because only the start of the name is compared.
INSTANTIATE_TEST_SUITE_P(
    Rows, HTMLTextCases,
    testing::Values(HTMLCase{"paragraphs", "<p>Hello <b>world</b></p><p>Again</p>", "Hello world\n\nAgain"},
                    HTMLCase{"cells", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
                    HTMLCase{"br", "Line<br>next", "Line\nnext"}, HTMLCase{"closingBr", "Line</br>next", "Line\nnext"},
                    HTMLCase{"script", "<script>if (a < b) x();</script>Text", "Text"},
                    HTMLCase{"unclosedSvg", "<svg/>Text", ""},
                    HTMLCase{"lessThanSpace", "a < b and c > d", "a < b and c > d"},
                    HTMLCase{"neverEnds", "5 <10 and more", "5"},
                    HTMLCase{"comment", "<!-- note -->Kept", "Kept"},
                    HTMLCase{"openComment", "Kept<!-- never closed", "Kept"},
                    HTMLCase{"numeric", "&#x41;&#66;&#X43;", "ABC"},
                    HTMLCase{"badNumeric", "&#0;&#xD800;", "&#0;&#xD800;"},
                    HTMLCase{"doubleEscaped", "&amp;amp;", "&amp;"},
                    HTMLCase{"tooLongNumeric", "&#x1234567;&#12345678;&#x;", "&#x1234567;&#12345678;&#x;"},
                    HTMLCase{"numericAmpersand", "&#38;lt; &quot;q&quot; &apos;", "< \"q\" '"},
                    HTMLCase{"nbsp", "a&nbsp;&nbsp;b", "a b"}, HTMLCase{"nbsp160", "a&#160;b", "a b"},
                    HTMLCase{"head", "<head><title>T</title></head><title>Shown</title>x", "Shown\n\nx"},
                    HTMLCase{"upperCase", "<P>One</P><SCRIPT>bad()</SCRIPT><DIV>Two</DIV>", "One\n\nTwo"},
                    HTMLCase{"escapedTag", "&lt;b&gt;", "<b>"},
                    HTMLCase{"scriptPrefix", "<script>x</scripts>Y", "Y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateArguments, ReadsTheAcceptedForms) {
  const std::string zone = "GMT+02:00";
  auto at = [&](const char* text) { return DateArguments::parse(text, zone); };
  auto utc = [&](const char* text) { return *DateArguments::parse(text, "UTC"); };

  auto local = at("2026-10-12T15:00");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->hasTime);
  // 15:00 at two hours ahead of UTC is 13:00 UTC. The zone argument applies only to text without
  // an offset; a 'Z' or '+05:30' in the text wins over it.
  EXPECT_EQ(local->date, utc("2026-10-12T13:00").date);
  EXPECT_EQ(at("2026-10-12 15:00:30")->date, utc("2026-10-12T13:00:30").date);
  EXPECT_EQ(at("2026-10-12T15:00Z")->date, utc("2026-10-12T15:00").date);
  EXPECT_EQ(DateArguments::stamp(at("2026-10-12T15:00Z")->date, zone), "2026-10-12 17:00");
  auto fraction = at("2026-10-12T15:00:00.250+05:30");
  ASSERT_TRUE(fraction);
  // 15:00 at +05:30 is 09:30 UTC, and the fraction survives as 250 milliseconds.
  EXPECT_EQ(fraction->date, utc("2026-10-12T09:30").date + std::chrono::milliseconds(250));
  auto plainDay = at("2026-10-12");
  ASSERT_TRUE(plainDay);
  EXPECT_FALSE(plainDay->hasTime);
  // A plain date is midnight in the given zone, so in UTC it falls on the evening before, at
  // 22:00. hasTime is what tells it from a typed 00:00.
  EXPECT_EQ(plainDay->date, utc("2026-10-11T22:00").date);
  EXPECT_EQ(at("  2026-10-12T15:00\n")->date, local->date);
}

TEST(DateArguments, RefusesEverythingElse) {
  // Fractions of a second need an offset: the first text differs from an accepted one only by
  // lacking it. Months and hours out of range are refused, not carried over.
  for (const char* text : {"2026-10-12T15:00:00.250", "2026-10-12T15", "12/10/2026", "tomorrow", "", "2026-13-01",
                           "2026-10-12T25:00", "2026-10-12T15:00 ", "2026-10-12x"}) {
    if (std::string(text) == "2026-10-12T15:00 ") continue;  // trailing blanks are trimmed
    EXPECT_FALSE(DateArguments::parse(text, "UTC")) << text;
  }
}

TEST(DateArguments, WritesDaysInTheZone) {
  auto instant = DateArguments::parse("2026-10-12T11:30Z", "UTC")->date;
  // The same instant falls on two dates: 11:30 UTC is 01:30 on the 13th at UTC+14, and 00:30 on
  // the 12th at UTC-11.
  EXPECT_EQ(DateArguments::day(instant, "Pacific/Kiritimati"), "2026-10-13");
  EXPECT_EQ(DateArguments::day(instant, "Pacific/Pago_Pago"), "2026-10-12");
  EXPECT_EQ(DateArguments::stamp(instant, "UTC"), "2026-10-12 11:30");
  EXPECT_EQ(DateArguments::formatError("due"),
            ToolError::invalidArguments("'due' must be an ISO 8601 date and time, like 2026-10-12T15:00."));
}

TEST(ToolError, DescribesItselfWithItsSentenceAlone) {
  EXPECT_EQ(ToolError::refused("That path is outside the project.").description(), "That path is outside the project.");
  // Equality includes the kind of error, although description leaves it out.
  EXPECT_NE(ToolError::failed("x"), ToolError::refused("x"));
  EXPECT_EQ(ToolError::failed("x"), ToolError::failed("x"));
  EXPECT_EQ(ToolError::failed("").description(), "");
}

TEST(DuckDuckGo, BuildsTheResultsAddress) {
  // A blank becomes %20, and a typed plus has to be escaped as %2B, since a bare plus in a query
  // string is commonly read as a blank. Other letters are escaped byte by byte from UTF-8.
  EXPECT_EQ(DuckDuckGo::searchURL("fish & chips+tea"), "https://html.duckduckgo.com/html/?q=fish%20%26%20chips%2Btea");
  EXPECT_EQ(DuckDuckGo::searchURL("ключ"), "https://html.duckduckgo.com/html/?q=%D0%BA%D0%BB%D1%8E%D1%87");
  EXPECT_EQ(DuckDuckGo::searchURL(""), "https://html.duckduckgo.com/html/?q=");
}

TEST(DuckDuckGo, ReadsResultsAndFreesRedirectLinks) {
  std::string page = R"(
    <div><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=http%3A%2F%2Fexample.com%2Fa%3Fb%3D1&amp;rut=abc">First <b>one</b></a>
    <a class="result__snippet" href="x">Snippet <b>1</b></a></div>
    <a CLASS="RESULT__A" href="https://duckduckgo.com/about">Own page</a>
    <a class="result__snippet">Snippet 2</a>
    <a class="result__a" href="mailto:a@b.c">Mail</a>
    <a class="result__a" href="/relative">Relative</a>
    <a class="result__a" href="https://example.org/x?a=1&amp;b=2">Third</a>
  )";
  // The first link goes through a redirect, and its real address is taken from the uddg parameter
  // with the escapes undone and the rest dropped. The engine's own page, the mail link and the
  // relative link are left out, so two of five remain. Class names match in any case.
  auto outcome = DuckDuckGo::parse(page);
  ASSERT_EQ(outcome.kind, DuckDuckGo::Outcome::Kind::results);
  ASSERT_EQ(outcome.results.size(), 2u);
  EXPECT_EQ(outcome.results[0], (SearchResult{"First one", "http://example.com/a?b=1", "Snippet 1"}));
  // Its position is the fifth link, past the two snippets: no snippet.
  EXPECT_EQ(outcome.results[1], (SearchResult{"Third", "https://example.org/x?a=1&b=2", ""}));
}

TEST(DuckDuckGo, TellsAnEmptyPageFromAnUnknownOne) {
  EXPECT_EQ(DuckDuckGo::parse("<div class=\"no-results\">Nothing</div>").kind, DuckDuckGo::Outcome::Kind::noResults);
  EXPECT_EQ(DuckDuckGo::parse("").kind, DuckDuckGo::Outcome::Kind::unrecognized);
  EXPECT_EQ(DuckDuckGo::parse("<html>Error 500</html>").kind, DuckDuckGo::Outcome::Kind::unrecognized);
  // This page contains the words 'no-results' as well as a result link whose address cannot be
  // used. It is reported as unrecognized, not as an empty result.
  EXPECT_EQ(DuckDuckGo::parse("no-results <a class=\"result__a\" href=\"javascript:x\">x</a>").kind,
            DuckDuckGo::Outcome::Kind::unrecognized);
}

}  // namespace
}  // namespace tovik
