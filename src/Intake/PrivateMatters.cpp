/*
 * Sorts a text into a kind of private document by its machine-readable zone, its headings and its
 * card number, in that order. An attachment is first turned into text, by recognition for a
 * picture and from stored text otherwise, and then takes the same path. The scans decode UTF-8
 * character by character but keep byte offsets. They share no changing state, only a heading table
 * that is built once.
 */
#include "Intake/PrivateMatters.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "Intake/MemoryIntake.h"

namespace tovik {

// The heading table holds the addresses of these objects, and the visa case is told by comparing
// addresses, so a heading must point here and not at a copy.
const PrivateMatters::Kind PrivateMatters::passport{"Passport", "a passport"};
const PrivateMatters::Kind PrivateMatters::identity{"Identity document", "an identity document"};
const PrivateMatters::Kind PrivateMatters::card{"Bank card", "a bank card"};
const PrivateMatters::Kind PrivateMatters::birth{"Birth certificate", "a birth certificate"};
const PrivateMatters::Kind PrivateMatters::licence{"Driving licence", "a driving licence"};
const PrivateMatters::Kind PrivateMatters::socialSecurity{"Social security document", "a social security document"};
const PrivateMatters::Kind PrivateMatters::marriage{"Marriage certificate", "a marriage certificate"};
const PrivateMatters::Kind PrivateMatters::visa{"Visa", "a visa"};

namespace {

struct Heading {
  const PrivateMatters::Kind* kind;
  // Written in lower case, because they are searched for in a lowercased copy of the text; a
  // capital here would never match.
  std::vector<std::string> keywords;
};

// Headings in the order they are tried; "visa" last, since it is also a card brand.
const std::vector<Heading>& headings() {
  // The first kind that matches decides, so a page with both "passport" and "identity card" is a
  // passport.
  static const std::vector<Heading> table = {
      {&PrivateMatters::passport, {"passport", "pasport", "passeport", "pasaporte", "reisepass"}},
      {&PrivateMatters::birth, {"birth certificate", "certificate of live birth", "certificate of birth"}},
      {&PrivateMatters::licence,
       {"driver's license", "drivers license", "driver license", "driving licence", "driving license"}},
      {&PrivateMatters::socialSecurity, {"social security"}},
      {&PrivateMatters::marriage, {"marriage certificate", "certificate of marriage"}},
      {&PrivateMatters::identity,
       {"identity card", "identification card", "national id", "carte d'identit\u00E9", "personalausweis",
        "resident card", "residence permit"}},
      {&PrivateMatters::visa, {"visa"}},
  };
  return table;
}

// ICU gives a negative value for malformed UTF-8; it counts as no letter, so a broken byte acts as
// a word boundary.
bool isLetter(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool isNewline(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The zone lines of a text: 28 to 46 characters once spaces are gone, at least three
// fillers "<", nothing but "<", ASCII letters and digits.
std::vector<std::string> zoneLines(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  const auto* p = reinterpret_cast<const uint8_t*>(input.data());
  // ICU's macros take 32-bit offsets, so the scan stops at INT32_MAX bytes.
  const auto n = static_cast<int32_t>(std::min<size_t>(input.size(), INT32_MAX));
  std::vector<std::string> lines;
  std::string line;
  auto endLine = [&] {
    // Uppercasing lets a zone read in small letters still meet the tests for a leading 'P' or 'V'
    // in zoneKind.
    if (!line.empty()) lines.push_back(text::uppercased(line));
    line.clear();
  };
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (isNewline(c)) {
      endLine();
    } else if (c == 0xAB) {  // « read for "<<"
      // Two characters are added so that the line keeps its length and its count of fillers.
      line += "<<";
    } else if (c == 0x2039) {  // ‹ read for "<"
      line += "<";
    } else if (c != ' ') {
      line.append(input.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  endLine();
  std::vector<std::string> zone;
  for (std::string& candidate : lines) {
    // Zone lines are printed 30, 36 or 44 characters wide, so the range allows for two lost from
    // the shortest or two added to the longest. The size is in bytes, which equals characters for
    // the ASCII lines that pass the next test.
    if (candidate.size() < 28 || candidate.size() > 46) continue;
    const bool plain = std::all_of(candidate.begin(), candidate.end(), [](char c) {
      return c == '<' || (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c)));
    });
    if (plain && std::count(candidate.begin(), candidate.end(), '<') >= 3) zone.push_back(std::move(candidate));
  }
  return zone;
}

// The kind follows from the first letter of the zone's lines: 'P' on a line of at least 40
// characters is a passport, 'V' at any accepted length a visa, anything else an identity document.
// A 36-character line starting with 'P' is therefore no passport. Reading l[0] is sound because
// zoneLines returns no line under 28 characters.
std::optional<PrivateMatters::Kind> zoneKind(std::string_view text) {
  auto zone = zoneLines(text);
  if (zone.empty()) return std::nullopt;
  if (std::any_of(zone.begin(), zone.end(), [](const std::string& l) { return l.size() >= 40 && l[0] == 'P'; })) {
    return PrivateMatters::passport;
  }
  if (std::any_of(zone.begin(), zone.end(), [](const std::string& l) { return l[0] == 'V'; })) {
    return PrivateMatters::visa;
  }
  return PrivateMatters::identity;
}

// Applies the length, grouping and Luhn rules to one finished run. 4111 1111 1111 1111 passes:
// from the right, the eight plain digits add 8, the doubled ones add 14 and the doubled 4 adds 8,
// which makes 30.
bool runPasses(const std::vector<int>& digits, int groups) {
  const size_t count = digits.size();
  if (count < 13 || count > 19) return false;
  // An unbroken run of 14 digits fails here even if its sum is right, while an unbroken run of 16
  // goes on to the sum.
  if (groups < 3 && count != 15 && count != 16) return false;
  // Sixteen zeros would otherwise pass, since their sum is 0.
  if (std::all_of(digits.begin(), digits.end(), [&](int d) { return d == digits.front(); })) return false;
  int sum = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = digits[count - 1 - i];
    if (i % 2 == 1) {
      d *= 2;
      // Taking off 9 equals adding the two digits: 7 doubled is 14, which counts as 1 + 4 = 5.
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

std::string readText(const std::string& path) {
  auto bytes = readFile(path);
  return bytes ? *bytes : std::string();
}

}  // namespace

// Finds the word byte for byte, case included, then decodes the character on each side. "visa" is
// refused inside "advisable" but found in "visa 2", and a digit beside it does no harm.
bool PrivateMatters::has(std::string_view word, std::string_view text) {
  if (word.empty()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    bool free = true;
    if (at > 0) {
      int32_t i = static_cast<int32_t>(at);
      UChar32 before;
      // Steps back over a whole character, so an accented letter of several bytes is seen as a
      // letter and not as a stray byte.
      U8_PREV(p, 0, i, before);
      free = !isLetter(before);
    }
    const size_t end = at + word.size();
    if (free && end < text.size()) {
      int32_t i = static_cast<int32_t>(end);
      UChar32 after;
      U8_NEXT(p, i, n, after);
      free = !isLetter(after);
    }
    if (free) return true;
  }
  return false;
}

bool PrivateMatters::hasCardNumber(std::string_view input) {
  std::vector<int> run;
  int groups = 0;
  UChar32 previous = '\n';
  const auto* p = reinterpret_cast<const uint8_t*>(input.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(input.size(), INT32_MAX));
  // Judges the run so far and clears it whatever the outcome, so the next digit starts afresh with
  // one group.
  auto ended = [&] {
    const bool passed = runPasses(run, groups);
    run.clear();
    groups = 0;
    return passed;
  };
  auto isSeparator = [](UChar32 c) { return c == ' ' || c == '-'; };
  // The text, then one newline that ends the last run.
  for (int32_t i = 0; i <= n;) {
    UChar32 c = '\n';
    if (i < n) {
      U8_NEXT(p, i, n, c);
    } else {
      ++i;
    }
    if (c >= '0' && c <= '9') {
      // A group begins at the first digit of a run and after each separator, so "4111 1111-1111
      // 1111" has four.
      if (run.empty() || isSeparator(previous)) ++groups;
      run.push_back(c - '0');
    } else if (isSeparator(c)) {
      if (run.empty()) {
        groups = 0;
      } else if (isSeparator(previous)) {
        // A second separator in a row ends the run, so numbers set apart by two spaces are not
        // joined into one.
        if (ended()) return true;
      }
    } else if (ended()) {
      return true;
    }
    previous = c;
  }
  return false;
}

std::optional<PrivateMatters::Kind> PrivateMatters::kind(std::string_view text, bool document) {
  if (auto zone = zoneKind(text)) return zone;
  // Headings are skipped for plain text, so a note that only mentions a passport is not taken for
  // one.
  if (!document) return hasCardNumber(text) ? std::optional<Kind>(card) : std::nullopt;
  const std::string lower = text::lowercased(text);
  for (const Heading& heading : headings()) {
    const bool matches = std::any_of(heading.keywords.begin(), heading.keywords.end(),
                                     [&](const std::string& keyword) { return has(keyword, lower); });
    if (!matches) continue;
    if (heading.kind != &visa) return *heading.kind;
    // The word "visa" alone settles nothing: a card number makes it a bank card, and "nationality"
    // or "entries" makes it a visa. With neither, the loop ends, as visa is the last heading.
    if (hasCardNumber(text)) return card;
    if (lower.find("nationality") != std::string::npos || lower.find("entries") != std::string::npos) return visa;
  }
  return hasCardNumber(text) ? std::optional<Kind>(card) : std::nullopt;
}

std::optional<PrivateMatters::Kind> PrivateMatters::kind(const Attachment& attachment) {
  switch (attachment.kind) {
    case Attachment::Kind::image: {
      auto bytes = readFile(attachment.path);
      if (!bytes) return std::nullopt;
      // This waits for the text recognition, which gives an empty string when it fails or runs out
      // of time; the picture then has no kind.
      return kind(MemoryIntake::wordsInPicture(*bytes), true);
    }
    case Attachment::Kind::pdf:
      return kind(readText(attachment.extractedTextPath()), true);
    case Attachment::Kind::text:
      return kind(readText(attachment.path), false);
  }
  return std::nullopt;
}

}  // namespace tovik
