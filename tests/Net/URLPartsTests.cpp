/*
 * Checks how URLParts reads, writes and resolves URLs, and how the percent-coding and query
 * functions treat their input. A table of texts, options and expected results drives one
 * parameterized test, in which summary turns each parse result into a single string to compare.
 * The remaining tests cover writing a URL back, resolving references against a base, encoding and
 * decoding, and splitting a query into items.
 */
#include "Net/URLParts.h"

#include <gtest/gtest.h>

using namespace tovik::net;
using Options = URLParts::Options;

namespace {

// The parts of a reading in one line, so a table row can state all of them at once.
std::string summary(const std::optional<URLParts>& parts) {
  if (!parts) return "refused";
  auto field = [](const std::optional<std::string>& value) { return value ? "'" + *value + "'" : std::string("-"); };
  // The host is held without its brackets, so "[]" after it shows that they were in the text. The
  // path has no absent state and is at worst empty.
  return "scheme=" + field(parts->scheme) + " user=" + field(parts->user) + " password=" + field(parts->password) +
         " host=" + field(parts->host) + (parts->bracketed ? "[]" : "") + " port=" + field(parts->portText) +
         " path='" + parts->path + "' query=" + field(parts->query) + " fragment=" + field(parts->fragment);
}

struct ReadingRow {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  Options options;
  std::string expected;  // a summary, or "refused"
};

constexpr Options kStrict{};
// The digit limit counts leading zeros: "000080" has six digits and is refused here, although its
// value is 80 and the strict reading takes it.
constexpr Options kAbsoluteLenient{
    .requireScheme = true, .strayDelimiters = true, .closingBracketInHost = true, .maxPortDigits = 5};
// Leaves closingBracketInHost at its default, so "a[b" is taken as a host while "a]b" is still
// refused. With escapes unchecked, "%zz" and a lone "%" stay in the parts as written.
constexpr Options kUnchecked{.checkEscapes = false, .strayDelimiters = true};
// By the rows below, this reading needs a scheme, decodes escapes in the host ("a%41.b" becomes
// "aA.b") and accepts one to three slashes before it, but not four. Non-ASCII bytes, quotes and
// braces pass in the path, while a space is refused.
constexpr Options kLink = Options::link();

const ReadingRow kReadings[] = {
    // Valid under the strict default.
    {"Full", "HTTPS://u:p@Example.com:8443/a/b%20c?x=1&y#top", kStrict,
     "scheme='HTTPS' user='u' password='p' host='Example.com' port='8443' path='/a/b%20c' query='x=1&y' fragment='top'"},
    {"IPv6", "http://[::1]:80/x", kStrict,
     "scheme='http' user=- password=- host='::1'[] port='80' path='/x' query=- fragment=-"},
    {"EmptyPort", "http://h:/x", kStrict,
     "scheme='http' user=- password=- host='h' port=- path='/x' query=- fragment=-"},
    {"EmptyHost", "file:///etc/hosts", kStrict,
     "scheme='file' user=- password=- host='' port=- path='/etc/hosts' query=- fragment=-"},
    {"NoAuthority", "mailto:a@b.c", kStrict,
     "scheme='mailto' user=- password=- host=- port=- path='a@b.c' query=- fragment=-"},
    {"Relative", "../x?q#f", kStrict, "scheme=- user=- password=- host=- port=- path='../x' query='q' fragment='f'"},
    {"Empty", "", kStrict, "scheme=- user=- password=- host=- port=- path='' query=- fragment=-"},
    {"NotAScheme", "1a:b", kStrict, "scheme=- user=- password=- host=- port=- path='1a:b' query=- fragment=-"},
    {"LongPort", "http://h:000080", kStrict,
     "scheme='http' user=- password=- host='h' port='000080' path='' query=- fragment=-"},
    {"LastPort", "http://h:65535", kStrict,
     "scheme='http' user=- password=- host='h' port='65535' path='' query=- fragment=-"},

    // Refused by the strict default.
    {"Space", "http://h/a b", kStrict, "refused"},
    {"NonASCII", "http://h/\xC3\xA9", kStrict, "refused"},
    {"Quote", "http://h/\"", kStrict, "refused"},
    {"Brace", "http://h/{x}", kStrict, "refused"},
    {"Backslash", "http://h\\x", kStrict, "refused"},
    {"Control", "http://h/\t", kStrict, "refused"},
    {"BadEscape", "http://h/%zz", kStrict, "refused"},
    {"CutEscape", "http://h/%4", kStrict, "refused"},
    {"PortTooBig", "http://h:65536", kStrict, "refused"},
    {"PortNotDigits", "http://h:8a", kStrict, "refused"},
    {"TwoColons", "http://h:1:2", kStrict, "refused"},
    {"UnclosedBracket", "http://[::1/x", kStrict, "refused"},
    {"AfterBracket", "http://[::1]x", kStrict, "refused"},
    {"BracketInHost", "http://a[b", kStrict, "refused"},
    {"ClosingBracketInHost", "http://a]b", kStrict, "refused"},
    {"BracketInPath", "http://h/a[b]", kStrict, "refused"},
    {"BracketInQuery", "http://h/?a[]=1", kStrict, "refused"},
    {"BracketInFragment", "http://h/#a[1]", kStrict, "refused"},
    {"TwoHashes", "http://h/#a#b", kStrict, "refused"},
    {"TwoAts", "http://u@v@h/", kStrict, "refused"},
    {"BracketInUser", "http://u[@h/", kStrict, "refused"},
    {"MissingScheme", "//h/x", {.requireScheme = true}, "refused"},

    // Single relaxations.
    {"BracketsInFragment", "http://h/#a[1]", {.bracketsInFragment = true},
     "scheme='http' user=- password=- host='h' port=- path='/' query=- fragment='a[1]'"},
    {"StrayAt", "http://u@v@h/", kAbsoluteLenient,
     "scheme='http' user='u@v' password=- host='h' port=- path='/' query=- fragment=-"},
    {"StrayBrackets", "http://a[b]/x[1]?y[]#a#b", kAbsoluteLenient,
     "scheme='http' user=- password=- host='a[b]' port=- path='/x[1]' query='y[]' fragment='a#b'"},
    {"ClosingBracketStillRefused", "http://a]b", kUnchecked, "refused"},
    {"OpeningBracketTaken", "http://a[b:1", kUnchecked,
     "scheme='http' user=- password=- host='a[b' port='1' path='' query=- fragment=-"},
    {"FiveDigitPorts", "http://h:000080", kAbsoluteLenient, "refused"},
    {"UncheckedEscape", "http://h%zz/%", kUnchecked,
     "scheme='http' user=- password=- host='h%zz' port=- path='/%' query=- fragment=-"},

    // The link reading.
    {"LinkBytes", "https://h/\xC3\xA9{\"x\"}|^", kLink,
     "scheme='https' user=- password=- host='h' port=- path='/\xC3\xA9{\"x\"}|^' query=- fragment=-"},
    {"LinkSpace", "https://h/a b", kLink, "refused"},
    {"LinkDecodedHost", "https://a%41.b/", kLink,
     "scheme='https' user=- password=- host='aA.b' port=- path='/' query=- fragment=-"},
    {"LinkBadHostCharacter", "https://h!x/", kLink, "refused"},
    {"LinkEncodedHostDelimiter", "https://a%2Fb/", kLink, "refused"},
    {"LinkFirstAt", "https://u@v@h/", kLink, "refused"},
    {"LinkZone", "https://[fe80::1%25eth0]/", kLink,
     "scheme='https' user=- password=- host='fe80::1%25eth0'[] port=- path='/' query=- fragment=-"},
    {"LinkNotIPv6", "https://[zz]/", kLink, "refused"},
    {"LinkFutureIP", "https://[v1.x]/", kLink, "refused"},
    {"LinkOneSlash", "http:/h/x", kLink, "scheme='http' user=- password=- host='h' port=- path='/x' query=- fragment=-"},
    {"LinkThreeSlashes", "https:///h", kLink, "scheme='https' user=- password=- host='h' port=- path='' query=- fragment=-"},
    {"LinkFourSlashes", "https:////h", kLink, "refused"},
    {"LinkNoScheme", "//h/x", kLink, "refused"},
};

// Adds nothing to the base class; the type exists to tie the table's row type to the test suite's
// name.
class URLReading : public ::testing::TestWithParam<ReadingRow> {};

TEST_P(URLReading, SplitsOrRefuses) {
  const ReadingRow& row = GetParam();
  // A refusal and a wrong split both show up as a difference between two strings, so one
  // comparison serves every row.
  EXPECT_EQ(summary(URLParts::parse(row.text, row.options)), row.expected) << row.text;
}

// Turns each table row into a test of its own, so one failing row does not hide the others and can
// be run alone by its name.
INSTANTIATE_TEST_SUITE_P(Table, URLReading, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(URLParts, WritesTheTextItRead) {
  // The loop variable is a std::string because the list holds C strings. The mixed-case row shows
  // that neither scheme nor host is lowercased, and "//h" that a missing scheme stays missing.
  for (const std::string text : {"HTTPS://u:p@Example.com:8443/a/b%20c?x=1&y#top", "http://[::1]:80/x",
                                 "mailto:a@b.c", "../x?q#f", "file:///etc/hosts", "//h"}) {
    auto parts = URLParts::parse(text);
    ASSERT_TRUE(parts) << text;
    EXPECT_EQ(parts->text(), text);
  }
  // The port is written as a number, so leading zeros go; the origin keeps them.
  auto padded = URLParts::parse("http://[::1]:0080/x?q");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->port, 80);
  EXPECT_EQ(padded->text(), "http://[::1]:80/x?q");
  EXPECT_EQ(padded->origin(), "http://[::1]:0080");
  // hostText puts back the brackets that the host part is held without, giving the form needed in
  // front of a port.
  EXPECT_EQ(padded->hostText(), "[::1]");
}

TEST(URLParts, ResolvesReferencesAsTheStandardExamplesDo) {
  // The base path is /b/c/d;p, so a relative path replaces what follows the last slash: "g" gives
  // /b/c/g.
  auto base = URLParts::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // Among the edge cases, "../../../g" climbs past the root and the surplus step is dropped,
  // giving /g. Dot segments are removed from the path but not from the query, so "g?y/./x" stays
  // whole. An empty reference keeps the base query, while "?y" replaces it.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},            {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},     {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},    {"..", "http://a/b/"},           {"../g", "http://a/b/g"},
      {"../..", "http://a/"},    {"../../../g", "http://a/g"},     {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},     {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
  };
  for (const auto& [reference, expected] : cases) {
    auto target = base->resolved(reference, {});
    ASSERT_TRUE(target) << reference;
    EXPECT_EQ(target->text(), expected) << reference;
  }
  // The reference is read under the options given, here the strict defaults, so its space makes
  // the whole resolution fail.
  EXPECT_FALSE(base->resolved("a b", {}));
  // A base with a host and no path gains the root.
  EXPECT_EQ(URLParts::parse("http://h")->resolved("x", {})->text(), "http://h/x");
}

TEST(PercentCoding, EncodesAllButUnreservedAndKept) {
  EXPECT_EQ(percentEncode("a b/c?d=\xC3\xA9~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
  // The second argument lists extra characters to leave alone, here the slash, so a file path
  // keeps its structure while the space in it is encoded.
  EXPECT_EQ(percentEncode("/home/me/a b.txt", "/"), "/home/me/a%20b.txt");
  EXPECT_EQ(percentEncode("'];x", "/"), "%27%5D%3Bx");
}

TEST(PercentCoding, DecodesStrictlyOrLeniently) {
  // A plus sign stays a plus and does not become a space as it would in form data. Lowercase hex
  // digits are accepted.
  EXPECT_EQ(percentDecode("a%20b+c%2f"), "a b+c/");
  for (const char* bad : {"%", "%4", "%zz", "a%g0"}) {
    EXPECT_FALSE(percentDecode(bad)) << bad;
  }
  // The lenient form has no failure result: it decodes what it can, here %41 to "A", and copies
  // the broken "%zz" and the cut-off "%4" unchanged.
  EXPECT_EQ(percentDecodeLeniently("%41%zz%4"), "A%zz%4");
}

TEST(QueryItems, SplitsNamesAndValues) {
  // Splitting comes before decoding, so the %3D in "x%3Dy" ends up inside the value. Only the
  // first "=" separates, which makes "d=2=3" the value "2=3". "b" has no value while "=" has an
  // empty one, and the trailing "&" adds a last item with an empty name.
  auto items = queryItems("a=1&b&c=x%3Dy&=&d=2=3&");
  ASSERT_TRUE(items);
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"a", "1"}, {"b", std::nullopt}, {"c", "x=y"}, {"", ""}, {"d", "2=3"}, {"", std::nullopt}};
  // Has to stop the test on a mismatch, because the loop below indexes items by the expected size.
  ASSERT_EQ(items->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*items)[i].name, expected[i].first) << i;
    EXPECT_EQ((*items)[i].value, expected[i].second) << i;
  }
  // An empty query gives no items at all, unlike the empty piece after a trailing "&".
  EXPECT_TRUE(queryItems("")->empty());
  EXPECT_FALSE(queryItems("a=%zz"));
  // Passing false keeps a broken escape as text instead of refusing the whole query, and valid
  // escapes are still decoded.
  auto lenient = queryItems("a=%zz&b=%41", false);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)[0].value, "%zz");
  EXPECT_EQ((*lenient)[1].value, "A");
}

}  // namespace
