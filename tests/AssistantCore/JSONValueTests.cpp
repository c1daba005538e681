/*
 * Holds a JSON value type to its rules by parsing text into values, building values with
 * constructors and the array and object factories, and writing them back with serialized().
 * Literal texts pin the exact output, round trips hold parser and writer to each other, and
 * nlohmann/json serves as a second writer for strings. parse gives either a value or an error with
 * a message, so its result is dereferenced unchecked only where the text is meant to be valid. The
 * tests share no state and can run in any order.
 */
#include "AssistantCore/JSONValue.h"

#include "AssistantCore/Text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tovik::JSONValue;

TEST(JSONValue, ParsesScalarsAtTopLevel) {
  EXPECT_EQ(*JSONValue::parse("42"), JSONValue(42));
  EXPECT_EQ(*JSONValue::parse("  true "), JSONValue(true));
  EXPECT_EQ(*JSONValue::parse("\"x\""), JSONValue("x"));
  EXPECT_EQ(*JSONValue::parse("null"), JSONValue());
}

TEST(JSONValue, RejectsInvalidText) {
  // The last entries are broken UTF-8: FF can stand nowhere, C3 needs a continuation byte and 28
  // is none, and ED A0 80 encodes the surrogate U+D800.
  for (const char* bad : {"", "{a:1}", "[1,]", "01", "\"\\x\"", "tru", "1 2", "{\"a\":1", "NaN", "\"\xff\"",
                          "[\"ok\", \xc3\x28]", "\xfe\xff", "{\"a\":\"\xed\xa0\x80\"}"}) {
    auto parsed = JSONValue::parse(bad);
    // This must stop the test on failure, because the next check reads error(), which is there
    // only when parsing failed.
    ASSERT_FALSE(parsed.has_value()) << bad;
    // The message may be logged or shown: the bad bytes it quotes never pass through raw.
    EXPECT_EQ(tovik::text::validUTF8(parsed.error().message), parsed.error().message) << bad;
  }
}

TEST(JSONValue, DeepNestingFailsCleanly) {
  // These brackets are never closed, so the text is invalid at any depth; the point is that parse
  // returns at all instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(JSONValue::parse(deep).has_value());
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(JSONValue::parse(ok).has_value());
}

TEST(JSONValue, ArrayKeepsCasesApart) {
  auto v = *JSONValue::parse("[1, true, null, \"1\"]");
  EXPECT_EQ(v, JSONValue::array({1, true, nullptr, "1"}));
  // C++ converts true to 1, so comparing converted values would wrongly make these two equal.
  EXPECT_NE(JSONValue(true), JSONValue(1));
  EXPECT_NE(JSONValue(1), JSONValue("1"));
}

TEST(JSONValue, SerializesSortedCompactWithPlainSolidus) {
  // Keys go in as b, a, c and come out sorted, in the nested object too, where z, y becomes y, z.
  // The whole number 3.0 loses its fraction and the slash gets no backslash.
  auto v = JSONValue::object({{"b", 1}, {"a", "x/y"}, {"c", JSONValue::object({{"z", 0.5}, {"y", 3.0}})}});
  EXPECT_EQ(v.serialized(), R"({"a":"x/y","b":1,"c":{"y":3,"z":0.5}})");
}

TEST(JSONValue, NumbersUseShortestRoundTripText) {
  // Each row is checked both ways. 0.30000000000000004 needs all 17 digits, since fewer would read
  // back as a neighbouring double such as 0.3.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{3.0, "3"}, {0.5, "0.5"}, {0.1, "0.1"}, {-2, "-2"}, {1e300, "1e+300"}, {123456789012, "123456789012"},
               {0.30000000000000004, "0.30000000000000004"}};
  for (auto c : cases) {
    EXPECT_EQ(JSONValue(c.value).serialized(), c.text);
    EXPECT_EQ(*JSONValue::parse(c.text)->doubleValue(), c.value);
  }
}

TEST(JSONValue, NonFiniteNumberMakesWholeTextNull) {
  // JSON has no notation for NaN. One of them deep inside replaces everything: the result is null,
  // not {"a":[1,null]}.
  auto v = JSONValue::object({{"a", JSONValue::array({1, std::nan("")})}});
  EXPECT_EQ(v.serialized(), "null");
  EXPECT_EQ(JSONValue(std::numeric_limits<double>::infinity()).serialized(), "null");
}

TEST(JSONValue, EscapesOnlyWhatJSONRequires) {
  JSONValue v(std::string("q\"b\\n\nt\x01\xC3\xA9"));
  EXPECT_EQ(v.serialized(), "\"q\\\"b\\\\n\\nt\\u0001\xC3\xA9\"");
  EXPECT_EQ(*JSONValue::parse(v.serialized()), v);
}

TEST(JSONValue, IntValueRule) {
  EXPECT_EQ(JSONValue(7.0).intValue(), 7);
  EXPECT_EQ(JSONValue(-0.0).intValue(), 0);
  // The upper bound is exclusive: 999999999999999 is given, 1e15 is not, although a double holds
  // both exactly. Fractions are refused rather than rounded, and the string "7" is not converted.
  EXPECT_EQ(JSONValue(999999999999999.0).intValue(), 999999999999999);
  EXPECT_FALSE(JSONValue(7.5).intValue());
  EXPECT_FALSE(JSONValue(1e15).intValue());
  EXPECT_FALSE(JSONValue(std::nan("")).intValue());
  EXPECT_FALSE(JSONValue("7").intValue());
}

TEST(JSONValue, Lookups) {
  auto a = JSONValue::array({1, 2});
  // A miss is a null pointer, not a JSON null. With two elements, indexes -1 and 2 both miss, and
  // so does a key asked of an array.
  EXPECT_EQ(a.get(int64_t{-1}), nullptr);
  EXPECT_EQ(a.get(int64_t{2}), nullptr);
  EXPECT_EQ(*a.get(int64_t{1}), JSONValue(2));
  EXPECT_EQ(a.get("x"), nullptr);
  // For a repeated key the last value wins, so 1 is replaced by 2.
  auto o = JSONValue::object({{"a", 1}, {"a", 2}});
  EXPECT_EQ(*o.get("a"), JSONValue(2));
}

TEST(JSONValue, EqualityIgnoresKeyOrderAndTreatsZerosAlike) {
  EXPECT_EQ(*JSONValue::parse(R"({"a":1,"b":[true]})"), *JSONValue::parse(R"({"b":[true],"a":1})"));
  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  // Numbers compare as doubles do, so NaN equals nothing, not even another NaN.
  EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
}

// Documents every JSON grammar rule admits, and near misses it refuses.
TEST(JSONValue, AcceptsEveryValidText) {
  // Some edges here are easy to break: thirty digits exceed any 64-bit integer but are accepted,
  // byte 7F and U+2028 may stand unescaped in a string, and a lone surrogate is accepted as an
  // escape though its raw bytes are refused.
  const char* valid[] = {
      "{}", "[]", "0", "-0", "-1", "1.5", "1e5", "1E+5", "1e-5", "-0.0e-0", "123456789012345678901234567890",
      "\"\"", "\" \"", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u0041")", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\"",
      "\"\xE2\x80\xA8\"", "true", "false", "null", " \t\r\n[ 1 , 2 ]\n", R"({"a":{"b":[{},[],null]}})",
      R"({"":0})", R"({"a":1,"a":2})", "[[[[]]]]", "\"\x7f\"", R"([1,"2",true,false,null,{},[]])",
      R"(["\u0000"])", "1.7976931348623157e308", "5e-324", "\xEF\xBB\xBF{}" /* a byte order mark may be skipped */,
      R"("\ud800")", R"(["\uDC00\ud800x"])"};
  for (const char* text : valid) {
    auto v = JSONValue::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  }
}

TEST(JSONValue, RejectsEveryInvalidText) {
  // 1e400 fits the grammar but overflows a double, so it is refused rather than read as infinity.
  // C0 AF is an overlong slash, and F4 90 80 80 lies past U+10FFFF.
  const char* invalid[] = {
      "", " ", "{", "}", "[", "]", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:1}", "{'a':1}", "['a']",
      "01", "-", "+1", ".5", "1.", "1.e5", "1e", "1e+", "0x10", "Infinity", "-Infinity", "NaN", "tru", "nul",
      "True", "\"abc", "\"\\a\"", "\"\\u12\"", "\"\\u12G4\"", "\"tab\there\"", "\"line\nbreak\"",
      "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "[1] x", "{} {}", "[1 2]",
      "/* c */ 1", "1 // c", "[\"a\"\"b\"]", "{\"a\":}", "1e400"};
  for (const char* text : invalid) {
    EXPECT_FALSE(JSONValue::parse(text).has_value()) << text;
  }
}

TEST(JSONValue, DeepObjectNestingFailsCleanlyToo) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "{\"a\":";
  // Here the text is closed properly, so depth alone makes it fail.
  EXPECT_FALSE(JSONValue::parse(deep + "1" + std::string(50000, '}')).has_value());
  std::string ok;
  // The limit is inclusive: exactly kMaxDepth objects with a number in the innermost are accepted,
  // and the writer must manage that depth as well.
  for (int i = 0; i < JSONValue::kMaxDepth; ++i) ok += "{\"a\":";
  auto v = JSONValue::parse(ok + "1" + std::string(JSONValue::kMaxDepth, '}'));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*JSONValue::parse(v->serialized()), *v);
}

TEST(JSONValue, ConstructorsGiveTheirCases) {
  // char is an integer type in C++; without care this would become the number 120.
  EXPECT_EQ(JSONValue('x'), JSONValue("x"));
  EXPECT_EQ(JSONValue(int64_t{-5}).doubleValue(), -5.0);
  EXPECT_TRUE(JSONValue(nullptr).isNull());
  EXPECT_EQ(JSONValue(std::string_view("s")).kind(), JSONValue::Kind::string);
  EXPECT_EQ(JSONValue(3u).serialized(), "3");
  EXPECT_EQ(JSONValue::object({{"k", JSONValue::array({})}}).serialized(), R"({"k":[]})");
}

TEST(JSONValue, CopiesShareNothing) {
  JSONValue a = JSONValue::object({{"list", JSONValue::array({1})}});
  JSONValue b = a;
  b.set("x", 2);
  EXPECT_EQ(a.get("x"), nullptr);
  EXPECT_NE(a, b);
}

TEST(JSONValue, SerializedTextIsOneLineAndReadsBackEqual) {
  // -0.0 equals 0.0, so the comparison below holds whichever sign is written.
  auto v = JSONValue::object({{"text", "a\nb\u2028c\r\"/"}, {"n", JSONValue::array({-0.0, 1e21, 1e-7, 2.5})}});
  std::string s = v.serialized();
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_EQ(s.find('\r'), std::string::npos);
  EXPECT_EQ(*JSONValue::parse(s), v);
}

TEST(JSONValue, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  struct Row {
    const char* text;
    JSONValue value;
  };
  // Each unpaired half becomes one U+FFFD, in keys too. In the third row the doubled backslash
  // makes ud800 plain text, and the proper pair gives one character. In the last, the escaped
  // quote must not be taken for the end of the string.
  const Row rows[] = {
      {R"("\ud800")", JSONValue("\uFFFD")},
      {R"("a\uDC00b\ud83d")", JSONValue("a\uFFFDb\uFFFD")},
      {R"({"\ud800":"\\ud800 \uD83D\uDE00"})", JSONValue::object({{"\uFFFD", "\\ud800 \U0001F600"}})},
      {R"(["\"\ud800", "x"])", JSONValue::array({"\"\uFFFD", "x"})},
  };
  for (const auto& row : rows) {
    auto v = JSONValue::parse(row.text);
    ASSERT_TRUE(v.has_value()) << row.text;
    EXPECT_EQ(*v, row.value) << row.text;
  }
  // Replacing surrogates loosens nothing else: the bare x still fails the text.
  EXPECT_FALSE(JSONValue::parse(R"(["\ud800" x])").has_value());
}

TEST(JSONValue, TextThatIsNotUTF8IsWrittenReadably) {
  auto v = JSONValue::object({{"out\xFF", "ok\xC3(\xED\xA0\x80\xF4\x90\x80\x80"}});
  auto back = JSONValue::parse(v.serialized());
  ASSERT_TRUE(back.has_value()) << v.serialized();
  // Each bad byte gives one replacement: C3 one before the parenthesis, then three for ED A0 80
  // and four for F4 90 80 80.
  EXPECT_EQ(*back->get("out\uFFFD"), JSONValue("ok\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"));

  // Whatever bytes a string holds, its serialized text reads back.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int i = 0; i < 12; ++i) {
      // The seed is fixed and the arithmetic wraps at 32 bits, so a failing round repeats exactly.
      // The top byte is used because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      bytes.push_back(static_cast<char>(seed >> 24));
    }
    auto text = JSONValue::array({bytes}).serialized();
    auto read = JSONValue::parse(text);
    ASSERT_TRUE(read.has_value()) << text;
    // Broken bytes come back as replacements, so only valid text can be expected to return equal.
    if (tovik::text::validUTF8(bytes) == bytes) {
      EXPECT_EQ(*read, JSONValue::array({bytes}));
    }
  }
}

// The writer checks eight bytes at a time: every kind of character at every offset is written
// as nlohmann/json writes it (for bytes that are not UTF-8: as the cleaned text is written).
TEST(JSONValue, StringsAreWrittenAsTheReferenceWriterWritesThem) {
  const std::vector<std::string> pieces{"a", "Z", " ", "/", "\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'),
                                        "\x1f", "\x7f", "~", "\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x98\x80",
                                        "\xff", "\xc3", "\xed\xa0\x80", "\xe2\x9c"};
  uint32_t seed = 99;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // count is fixed before the body changes seed; the first round takes 99 % 24 = 3 steps. About
    // two steps in three add a run of 1 to 9 letters, which shifts the pieces to differing
    // offsets.
    for (int i = 0, count = static_cast<int>(seed % 24); i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const auto& piece = pieces[(seed >> 16) % pieces.size()];
      text += (seed >> 8) % 3 ? std::string(1 + (seed >> 4) % 9, 'x') : piece;
    }
    // Needed for rounds with no steps: if seed % 24 is 0 the loop never advances it, and every
    // later round would test the same empty text.
    seed = seed * 1664525u + 1013904223u;
    // By default dump() throws on invalid UTF-8, so the reference writer gets the cleaned text.
    const std::string clean = tovik::text::validUTF8(text);
    EXPECT_EQ(JSONValue(text).serialized(), nlohmann::json(clean).dump()) << JSONValue(clean).serialized();
  }
}
