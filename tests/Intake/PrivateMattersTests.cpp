/*
 * Checks how text and stored attachments are sorted into kinds of private document: by
 * machine-readable zone, by card number, or by heading. Specimen zones are joined into text, some
 * first garbled the way recognition garbles them, and handed to PrivateMatters::kind. Its second
 * argument is true for the words of a document and false for typed text, and headings count for
 * the former alone. Kinds are compared by name, so a failure prints words. The last test goes
 * through ChatFiles instead, so that the text has to be got out of a stored file, a PDF and a
 * picture.
 */
#include "Intake/PrivateMatters.h"

#include <gtest/gtest.h>

#include "Intake/ChatFiles.h"
#include "IntakeFixtures.h"

namespace tovik {
namespace {

using Kind = PrivateMatters::Kind;

// ICAO 9303 specimen machine-readable zones.
const std::vector<std::string> kTD3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                       "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
// Two lines of 36 characters; the test asserts the lengths before it uses them.
const std::vector<std::string> kTD2 = {"I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "D231458907UTO7408122F1204159<<<<<<<6"};
// Three lines of 30 characters, with the name on the last one, so the first line has to give the
// kind by its digits and fillers.
const std::vector<std::string> kTD1 = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6",
                                       "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};
// The first line differs from the passport's in its leading V alone, so a reader that went by
// length and fillers would call this a passport.
const std::vector<std::string> kVisaA = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                         "L8988901C4XXX4009078F96121096ZE184226B<<<<<<"};
const std::vector<std::string> kVisaB = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "L8988901C4XXX4009078F9612109<<<<<<<<"};

// Puts the separator between lines, not after the last. It goes by whether anything has been
// written yet, so an empty first line would get no separator after it.
std::string joined(const std::vector<std::string>& lines, const std::string& separator = "\n") {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : separator) + line;
  return out;
}

// The zone as text recognition tends to read it: fillers as guillemets, stray spaces, lower case.
std::string asRecognised(std::string line) {
  // Worked through, "P<UTOERIKSSON<<ANNA" becomes "p‹ut oerikss on«ann a".
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // At the last character compare() looks at the one character left, so a lone closing filler
    // falls through to the single guillemet.
    if (line.compare(i, 2, "<<") == 0) {
      out += "\xC2\xAB";  // «
      // Skips the second filler of the pair. The space rule below then sees the advanced index, so
      // a pair is not split by a space.
      ++i;
    } else if (line[i] == '<') {
      out += "\xE2\x80\xB9";  // ‹
    } else {
      // The cast keeps a byte above 127 from reaching tolower as a negative number, which is
      // undefined.
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    }
    // Adds a space after indexes 3, 10, 17 and so on, unrelated to where the zone's fields begin.
    if (i % 7 == 3) out += ' ';
  }
  return out;
}

// Stands in for printing an optional kind. Two kinds of the same name would compare equal here.
std::string name(const std::optional<Kind>& kind) { return kind ? kind->name : std::string("none"); }

// The lengths are asserted first, because a specimen a character short would fail the rows below
// for the wrong reason.
TEST(PrivateMatters, SpecimenZonesAreRecognisedInAnyText) {
  ASSERT_EQ(kTD3[0].size(), 44u);
  ASSERT_EQ(kTD3[1].size(), 44u);
  ASSERT_EQ(kTD2[0].size(), 36u);
  ASSERT_EQ(kTD2[1].size(), 36u);
  for (const auto& line : kTD1) ASSERT_EQ(line.size(), 30u);
  ASSERT_EQ(kVisaA[1].size(), 44u);
  ASSERT_EQ(kVisaB[1].size(), 36u);
  struct Row {
    const char* what;
    std::string text;
    std::optional<Kind> expected;
  };
  // The later rows pin the limits: 27 characters are too few and 28 enough, 47 are too many, and
  // of two 32-character lines the one with two fillers fails while the one with three passes. A
  // 30-character line starting with P is an identity document, as a passport line is longer.
  const std::vector<Row> rows = {
      {"TD3 passport", joined(kTD3), PrivateMatters::passport},
      {"TD3 first line only, nothing else legible", "~ :: .\n" + kTD3[0] + "\n## %", PrivateMatters::passport},
      {"TD3 read by text recognition", joined({asRecognised(kTD3[0]), asRecognised(kTD3[1])}),
       PrivateMatters::passport},
      {"TD3 with CR LF", joined(kTD3, "\r\n"), PrivateMatters::passport},
      {"TD2 identity card", joined(kTD2), PrivateMatters::identity},
      {"TD1 identity card", joined(kTD1), PrivateMatters::identity},
      {"MRV-A visa", joined(kVisaA), PrivateMatters::visa},
      {"MRV-B visa", joined(kVisaB), PrivateMatters::visa},
      {"27 characters", "I<UTOD231458907<<<<<<<<<<<<", std::nullopt},
      {"47 characters", "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<<<<", std::nullopt},
      {"28 characters", "I<UTOD231458907<<<<<<<<<<<<<", PrivateMatters::identity},
      {"two fillers", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234<<", std::nullopt},
      {"three fillers", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123<<<", PrivateMatters::identity},
      {"punctuation in the line", "I<UTOD231458907<<<<<<<<<-<<<<<", std::nullopt},
      {"short P line is no passport", "P<UTOD231458907<<<<<<<<<<<<<<<", PrivateMatters::identity},
  };
  for (const Row& row : rows) {
    // A zone counts the same in typed text and in a document, so both calls expect one answer.
    EXPECT_EQ(name(PrivateMatters::kind(row.text, false)), name(row.expected)) << row.what;
    EXPECT_EQ(name(PrivateMatters::kind(row.text, true)), name(row.expected)) << row.what;
  }
}

TEST(PrivateMatters, CardNumbersNeedGroupsAndTheLuhnSum) {
  struct Row {
    const char* text;
    bool card;
  };
  // The first number sums to 30 under Luhn (8 for the doubled 4, 14 for seven doubled ones, 8 for
  // the rest), a multiple of ten; ending in 2 it gives 31 and fails. Zeros sum to 0 and are still
  // refused. Fourteen digits need their 4-6-4 groups, while fifteen or sixteen also pass unbroken.
  // A double space breaks the grouping, and the order number sums to 18.
  const std::vector<Row> rows = {
      {"4111 1111 1111 1111", true},
      {"4111-1111-1111-1111", true},
      {"Card: 5555 5555 5555 4444.", true},
      {"4111111111111111", true},
      {"4111 1111 1111 1112", false},
      {"0000 0000 0000 0000", false},
      {"4111 1111 1111", false},
      {"30569309025904", false},
      {"3056 930902 5904", true},
      {"3782 822463 10005", true},
      {"378282246310005", true},
      {"4111  1111 1111 1111", false},
      {"4111 1111 1111 1111 exp 09/28", true},
      {"- 4111 1111 1111 1111", true},
      {"\xD9\xA4\xD9\xA1\xD9\xA1\xD9\xA1 1111 1111 1111", false},
      {"order 2024 0001 0002 0003 shipped", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PrivateMatters::hasCardNumber(row.text), row.card) << row.text;
    EXPECT_EQ(name(PrivateMatters::kind(row.text, false)), row.card ? "Bank card" : "none") << row.text;
  }
}

TEST(PrivateMatters, HeadingsCountOnlyInDocumentsAndAsWholeWords) {
  struct Row {
    const char* text;
    std::optional<Kind> document;
  };
  // A word may be followed by a digit but not by another letter, hence "passport2" against
  // "Passports". "Visa" needs a second word such as nationality or entries, since it is also
  // printed on bank cards; with a card number beside it the card wins.
  const std::vector<Row> rows = {
      {"REPUBLIC OF UTOPIA\nPASSPORT", PrivateMatters::passport},
      {"passport: 123", PrivateMatters::passport},
      {"passport2", PrivateMatters::passport},
      {"Passports and visas office", std::nullopt},
      {"Reisepass", PrivateMatters::passport},
      {"CERTIFICATE OF LIVE BIRTH", PrivateMatters::birth},
      {"Driver's License Class B", PrivateMatters::licence},
      {"Social Security Administration", PrivateMatters::socialSecurity},
      {"Certificate of Marriage", PrivateMatters::marriage},
      {"CARTE D'IDENTIT\xC3\x89", PrivateMatters::identity},
      {"Residence Permit", PrivateMatters::identity},
      {"VISA\n4111 1111 1111 1111", PrivateMatters::card},
      {"visa  NATIONALITY: UTO", PrivateMatters::visa},
      {"Visa - entries: multiple", PrivateMatters::visa},
      {"VISA", std::nullopt},
      {"Passport application needs a birth certificate", PrivateMatters::passport},
      {"Shopping list\n5555 5555 5555 4444", PrivateMatters::card},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(name(PrivateMatters::kind(row.text, true)), name(row.document)) << row.text;
  }
  // Typed text never counts by its words.
  EXPECT_EQ(PrivateMatters::kind("My passport number is in the drawer", false), std::nullopt);
  EXPECT_EQ(PrivateMatters::kind("Visa nationality entries", false), std::nullopt);
}

// A text file is held to the rule for typed words, so a mention of a passport gives nothing, while
// headings in a PDF or a picture count. The picture holds its words as pixels, so they must be
// recognised first. The last attachment points at a file that was not written, and gives no kind
// instead of an error.
TEST(PrivateMatters, AttachmentsAreClassifiedByWhatTheyHold) {
  testing::ScratchFolder scratch;
  ChatFiles files{scratch.path(), nullptr};

  auto zone = files.add(joined(kTD1), "scan.txt", "C");
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(name(PrivateMatters::kind(*zone)), "Identity document");

  auto mention = files.add("Renew my passport next spring", "todo.txt", "C");
  ASSERT_TRUE(mention.has_value());
  EXPECT_EQ(PrivateMatters::kind(*mention), std::nullopt);

  auto pdf = files.add(testing::pdfWith({"Certificate of Marriage\nRegistry office"}), "m.pdf", "C");
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(name(PrivateMatters::kind(*pdf)), "Marriage certificate");

  auto photo = files.add(testing::encoded(testing::printed({"REPUBLIC OF UTOPIA", "PASSPORT"}), "png"), "p.png", "C");
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(name(PrivateMatters::kind(*photo)), "Passport");

  Attachment gone{Attachment::Kind::image, "x.png", "image/png", (scratch.path() / "gone.png").string(), std::nullopt};
  EXPECT_EQ(PrivateMatters::kind(gone), std::nullopt);
}

}  // namespace
}  // namespace tovik
