/*
 * Checks the two text forms of a key, the hyphenated recovery code and the scannable form, by
 * writing keys out and reading them back. Writing is strict, with one alphabet, one length and
 * fixed hyphen places, while reading forgives case, spacing and look-alike letters. The reading
 * tables use keys with fixed bytes, so a failing row fails the same way on each run. Random keys
 * appear where the rule must hold for whatever key is drawn.
 */
#include "MemoryKit/MemoryKey.h"

#include <set>

#include <gtest/gtest.h>

using tovik::MemoryKey;

namespace {

MemoryKey keyOf(uint8_t fill) {
  MemoryKey::Bytes bytes;
  bytes.fill(fill);
  return MemoryKey(bytes);
}

// The cast wraps modulo 256, giving 11, 48, 85 and so on. The last byte is 31 * 37 + 11 = 1158,
// which wraps to 134; its lowest bit is 0, so this key's code ends in '0'.
MemoryKey counting() {
  MemoryKey::Bytes bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return MemoryKey(bytes);
}

std::string withoutHyphens(std::string code) {
  std::erase(code, '-');
  return code;
}

}  // namespace

TEST(MemoryKey, NewKeysAreRandomAndDistinct) {
  std::set<std::string> seen;
  // A default-constructed key is a newly drawn one, so the set would shrink below 64 if any two
  // were alike.
  for (int i = 0; i < 64; ++i) seen.insert(MemoryKey().recoveryCode());
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_NE(MemoryKey(), MemoryKey());
}

// Fixed keys pin the bit order: most significant bit first, last symbol holding one bit.
TEST(MemoryKey, RecoveryCodeOfKnownKeys) {
  EXPECT_EQ(keyOf(0x00).recoveryCode(), "0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000");
  // 32 bytes are 256 bits: 51 symbols take 255 of them and the last takes one. That single 1 is
  // followed by four zero bits, 10000 = 16, which is 'G'.
  EXPECT_EQ(keyOf(0xFF).recoveryCode(), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZG");
  // 0x08 0x42 0x10 0x84 0x21 is "00001" eight times: five-bit groups of value 1.
  MemoryKey::Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::array<uint8_t, 5>{0x08, 0x42, 0x10, 0x84, 0x21}[i % 5];
  // Only the start is compared, 12 symbols and 2 hyphens, because 32 is not a multiple of 5: the
  // key ends on 0x42, whose last bit is 0, so the final symbol is '0' and not '1'.
  EXPECT_EQ(MemoryKey(bytes).recoveryCode().substr(0, 14), "1111-1111-1111");
}

TEST(MemoryKey, EveryCodeRoundTripsAndHasTheWrittenShape) {
  // 0x80 and 0x01 set only the highest or lowest bit of each byte, which would show a shift or a
  // reversed bit order that uniform bytes hide.
  std::vector<MemoryKey> keys{keyOf(0x00), keyOf(0xFF), keyOf(0x80), keyOf(0x01), counting()};
  for (int i = 0; i < 500; ++i) keys.emplace_back();
  for (const MemoryKey& key : keys) {
    std::string code = key.recoveryCode();
    // 52 symbols in 13 groups of four, with 12 hyphens between them.
    ASSERT_EQ(code.size(), 64u);
    for (size_t i = 0; i < code.size(); ++i) {
      if (i % 5 == 4)
        ASSERT_EQ(code[i], '-') << code;
      else
        ASSERT_NE(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(code[i]), std::string_view::npos) << code;
    }
    ASSERT_TRUE(code.back() == '0' || code.back() == 'G') << code;
    ASSERT_EQ(MemoryKey::fromRecoveryCode(code), key) << code;
    ASSERT_EQ(key.scannable(), "tovik-key:" + code);
    ASSERT_EQ(MemoryKey::fromScanned(key.scannable()), key);
  }
}

// The tolerant reading, one table: each row is a way a person might type the code of the
// counting key, and whether it must read as that key.
TEST(MemoryKey, TolerantReading) {
  const MemoryKey key = counting();
  const std::string code = key.recoveryCode();
  const std::string bare = withoutHyphens(code);
  // The replacement is a string and not a char because some separators take several bytes in
  // UTF-8.
  auto replaced = [&](char from, std::string to) {
    std::string out;
    for (char c : code) out += (c == from) ? to : std::string(1, c);
    return out;
  };
  // A code holding 0 and 1, so that O, I and L have something to stand for.
  MemoryKey::Bytes zeroOne{};
  zeroOne.fill(0x08);  // 00001 00000 10000 ... holds "0" and "1"
  const MemoryKey other(zeroOne);
  const std::string otherCode = other.recoveryCode();
  // Changes both digits in a single pass, so a character already replaced is not looked at again.
  auto typedAs = [&](char zero, char one) {
    std::string out = otherCode;
    for (char& c : out) c = c == '0' ? zero : c == '1' ? one : c;
    return out;
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string lastChanged = code;
  // For the counting key '0' becomes 'F', 01111: the top bit is still 0, so the key is the same. A
  // code ending in 'G' would become 'Z', 11111, for the same reason.
  lastChanged.back() = lastChanged.back() == 'G' ? 'Z' : 'F';  // only the top bit of the last symbol counts

  struct Row {
    const char* name;
    std::string text;
    std::optional<MemoryKey> expected;
  };
  // The rows with U swap it in for one symbol and keep the count at 52, so they are refused for
  // the symbol and not for the length. The rows of 51 and 53 symbols test the length from both
  // sides.
  const std::vector<Row> rows{
      {"as written", code, key},
      {"lower case", lower(code), key},
      {"spaces for hyphens", replaced('-', " "), key},
      {"line breaks for hyphens", replaced('-', "\n"), key},
      {"no separators", bare, key},
      {"tabs, no-break and ideographic spaces", replaced('-', "\t\u00A0\u3000"), key},
      {"hyphens anywhere", "-" + bare.substr(0, 7) + "--" + bare.substr(7) + "-", key},
      {"surrounding white space", "  \n" + code + " \r\n", key},
      {"O for 0", typedAs('O', '1'), other},
      {"o for 0", typedAs('o', '1'), other},
      {"I for 1", typedAs('0', 'I'), other},
      {"i for 1", typedAs('0', 'i'), other},
      {"L for 1", typedAs('0', 'L'), other},
      {"l for 1", typedAs('0', 'l'), other},
      {"last symbol's low bits ignored", lastChanged, key},
      {"U is not a symbol", code.substr(0, 63) + "U", std::nullopt},
      {"u is not a symbol", "u" + bare.substr(1), std::nullopt},
      {"punctuation", code.substr(0, 10) + "." + code.substr(11), std::nullopt},
      {"underscore separators", replaced('-', "_"), std::nullopt},
      {"non-ASCII letter", "\u00C9" + bare.substr(1), std::nullopt},
      {"51 symbols", bare.substr(0, 51), std::nullopt},
      {"53 symbols", bare + "0", std::nullopt},
      {"empty", "", std::nullopt},
      {"only separators", "- -\n", std::nullopt},
      {"scannable form is no code", key.scannable(), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(MemoryKey::fromRecoveryCode(row.text), row.expected) << row.name;
  // Each last symbol from G to Z (or 0 to F) reads as the same key.
  const std::string symbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The four ignored bits give 16 spellings of the last symbol. This key ends in '0', so the loop
  // runs from '0' to 'F'.
  const size_t start = code.back() == 'G' ? 16 : 0;
  for (size_t i = start; i < start + 16; ++i)
    EXPECT_EQ(MemoryKey::fromRecoveryCode(code.substr(0, 63) + symbols[i]), key) << symbols[i];
}

TEST(MemoryKey, ScannableForm) {
  const MemoryKey key = counting();
  struct Row {
    const char* name;
    std::string text;
    bool reads;
  };
  // The prefix must match exactly, case included. What follows it gets the tolerant reading, which
  // is why a space after the colon is accepted and an empty rest is not.
  const std::vector<Row> rows{
      {"as written", key.scannable(), true},
      {"white space around", " \t" + key.scannable() + "\n", true},
      {"lower-case code", "tovik-key:" + withoutHyphens(key.recoveryCode()), true},
      {"prefix in upper case", "TOVIK-KEY:" + key.recoveryCode(), false},
      {"no prefix", key.recoveryCode(), false},
      {"space after prefix is read as a separator", "tovik-key: " + key.recoveryCode(), true},
      {"other prefix", "tovik-code:" + key.recoveryCode(), false},
      {"prefix only", "tovik-key:", false},
  };
  for (const Row& row : rows) {
    auto read = MemoryKey::fromScanned(row.text);
    EXPECT_EQ(read.has_value(), row.reads) << row.name;
    // A row that reads against expectation has already failed above; this guard keeps the
    // dereference to rows that hold a key.
    if (read && row.reads) {
      EXPECT_EQ(*read, key) << row.name;
    }
  }
}
