/*
 * Cuts the text into tokens with byte offsets, then walks them from left to right and asks a
 * Matcher at each index whether a date starts there. A hit is recorded as the byte range from its
 * first token to its last, and the walk resumes behind it; a miss moves on by one token. The
 * Matcher's readers for day, month and year take the index by reference and return 0 when nothing
 * fits. Phrases and dates without a year are counted from the `today` passed in, so no clock is
 * read.
 */
#include "Intake/EnglishDates.h"

#include <array>
#include <cctype>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tovik::intake_detail {

namespace {

using namespace std::chrono;

// A change between digits and letters starts a new token even without a space, so "12th" becomes
// "12" and "th", and `spaceBefore` on "th" tells that they touch.
struct Token {
  enum class Type { number, word, mark };
  Type type = Type::mark;
  std::string text;  // ASCII letters lower-cased
  size_t start = 0;
  size_t end = 0;
  bool spaceBefore = false;
  int value = 0;  // numbers of up to 9 digits
};

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  bool space = true;
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // A malformed sequence gives a negative `c`; it becomes a mark of its own, and `i` has still
    // moved, so later offsets stay right.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      space = true;
      continue;
    }
    Token::Type type = (c >= '0' && c <= '9') ? Token::Type::number
                       : (c >= 0 && u_isalpha(c)) ? Token::Type::word
                                                  : Token::Type::mark;
    const bool joins = !tokens.empty() && !space && type != Token::Type::mark && tokens.back().type == type &&
                       tokens.back().end == static_cast<size_t>(start);
    if (!joins) {
      tokens.push_back(Token{type, {}, static_cast<size_t>(start), static_cast<size_t>(start), space, 0});
    }
    Token& token = tokens.back();
    for (int32_t k = start; k < i; ++k) {
      token.text += static_cast<char>(std::tolower(static_cast<unsigned char>(text[static_cast<size_t>(k)])));
    }
    token.end = static_cast<size_t>(i);
    // Nine digits are the most that surely fit an int; a longer number keeps the value of its
    // first nine, so readers check the length of `text` before they use `value`.
    if (type == Token::Type::number && token.text.size() <= 9) token.value = token.value * 10 + (c - '0');
    space = false;
  }
  return tokens;
}

// Expects lower case, as the tokens have it, and gives 1 to 12, or 0 for no month. Abbreviations
// are exactly three letters, with "sept" as the one exception.
int monthOf(std::string_view word) {
  static constexpr std::array<std::string_view, 12> full = {"january", "february", "march",     "april",
                                                            "may",     "june",     "july",      "august",
                                                            "september", "october", "november", "december"};
  for (int m = 0; m < 12; ++m) {
    if (word == full[m] || (word.size() == 3 && full[m].substr(0, 3) == word)) return m + 1;
  }
  if (word == "sept") return 9;
  return 0;
}

// Monday is 1, Sunday 7; `abbreviated` also allows "mon", "tue", ...
int weekdayOf(std::string_view word, bool abbreviated) {
  static constexpr std::array<std::string_view, 7> full = {"monday", "tuesday",  "wednesday", "thursday",
                                                           "friday", "saturday", "sunday"};
  for (int d = 0; d < 7; ++d) {
    if (word == full[d]) return d + 1;
    if (abbreviated && word.size() >= 3 && full[d].substr(0, word.size()) == word && word.size() <= 5) return d + 1;
  }
  return 0;
}

int amountOf(const Token& token) {
  // Three digits cap the amount at 999, so even that many years from a present-day date stay
  // within the range of the calendar types; 0 tells the caller that this is no amount.
  if (token.type == Token::Type::number) return token.text.size() <= 3 ? token.value : 0;
  static constexpr std::array<std::string_view, 12> words = {"one", "two",   "three", "four",   "five",   "six",
                                                             "seven", "eight", "nine", "ten", "eleven", "twelve"};
  if (token.text == "a" || token.text == "an") return 1;
  for (int k = 0; k < 12; ++k) {
    if (token.text == words[k]) return k + 1;
  }
  return 0;
}

enum class Unit { none, day, week, month, year };

Unit unitOf(std::string_view word) {
  if (word == "day" || word == "days") return Unit::day;
  if (word == "week" || word == "weeks") return Unit::week;
  if (word == "month" || word == "months") return Unit::month;
  if (word == "year" || word == "years") return Unit::year;
  return Unit::none;
}

// Days and weeks go through a day count and so roll over month ends by themselves. Months and
// years change only those fields, which can leave a day that does not exist: 31 January plus one
// month is 31 February, pulled back to 28 or 29.
year_month_day later(year_month_day from, Unit unit, int amount) {
  switch (unit) {
    case Unit::day:
      return year_month_day{sys_days{from} + days{amount}};
    case Unit::week:
      return year_month_day{sys_days{from} + days{7 * amount}};
    case Unit::month: {
      // Past the end of a shorter month, the month's last day.
      year_month_day moved = from + months{amount};
      if (!moved.ok()) moved = year_month_day{year_month_day_last{moved.year(), month_day_last{moved.month()}}};
      return moved;
    }
    case Unit::year: {
      year_month_day moved = from + years{amount};
      if (!moved.ok()) moved = year_month_day{year_month_day_last{moved.year(), month_day_last{moved.month()}}};
      return moved;
    }
    case Unit::none:
      break;
  }
  return from;
}

std::optional<year_month_day> made(int y, int m, int d) {
  year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

class Matcher {
 public:
  Matcher(const std::vector<Token>& tokens, year_month_day today) : m_tokens(tokens), m_today(today) {}

  // A date starting at token `i`: the index after its last token and the date.
  struct Match {
    size_t next = 0;
    // Empty when the words have the shape of a date but name no real day, such as "31.02.2031".
    // That is still a match, so the caller steps over all its tokens and does not read parts of it
    // as another date.
    std::optional<year_month_day> date;
  };

  std::optional<Match> at(size_t i) const {
    if (auto m = relative(i)) return m;
    if (auto m = numeric(i)) return m;
    size_t start = i;
    // A weekday before a full date ("Mon, 12 March 2031") belongs to it.
    if (isWord(i) && weekdayOf(m_tokens[i].text, true)) {
      size_t k = i + 1;
      if (isMark(k, ",")) ++k;
      if (auto m = dayMonth(k)) return m;
      if (auto m = monthDay(k)) return m;
    }
    if (auto m = dayMonth(start)) return m;
    if (auto m = monthDay(start)) return m;
    if (auto m = monthYear(start)) return m;
    // Tried last, since "Friday, 12 March" would otherwise end at "Friday" and give the coming
    // Friday.
    if (auto m = weekday(start)) return m;
    return std::nullopt;
  }

 private:
  bool exists(size_t i) const { return i < m_tokens.size(); }
  bool isWord(size_t i, std::string_view w = {}) const {
    return exists(i) && m_tokens[i].type == Token::Type::word && (w.empty() || m_tokens[i].text == w);
  }
  bool isNumber(size_t i) const { return exists(i) && m_tokens[i].type == Token::Type::number; }
  bool isMark(size_t i, std::string_view m) const {
    return exists(i) && m_tokens[i].type == Token::Type::mark && m_tokens[i].text == m;
  }
  // Tokens i and i+1 touch, with nothing between.
  bool touching(size_t i) const { return exists(i + 1) && !m_tokens[i + 1].spaceBefore; }

  // A day number, "12" or "12th"; gives the day and moves `i` past it.
  int dayAt(size_t& i) const {
    if (!isNumber(i) || m_tokens[i].text.size() > 2) return 0;
    const int value = m_tokens[i].value;
    if (value < 1 || value > 31) return 0;
    size_t k = i + 1;
    if (touching(i) && isWord(k)) {
      const std::string& suffix = m_tokens[k].text;
      // Letters glued to the number must be an ordinal ending: "12th" is a day, "12kg" is not. `i`
      // is written only on success, so a refusal leaves the caller's index where it was.
      if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return 0;
      ++k;
    } else if (touching(i) && (isNumber(k) || isWord(k))) {
      return 0;
    }
    i = k;
    return value;
  }

  // A month name, with a full stop after an abbreviation; moves `i` past it.
  int monthAt(size_t& i) const {
    if (!isWord(i)) return 0;
    const int m = monthOf(m_tokens[i].text);
    if (!m) return 0;
    ++i;
    if (isMark(i, ".") && !m_tokens[i].spaceBefore) ++i;
    return m;
  }

  // A four-digit year standing alone; moves `i` past it.
  int yearAt(size_t& i) const {
    if (!isNumber(i) || m_tokens[i].text.size() != 4) return 0;
    if (touching(i) && (isNumber(i + 1) || isWord(i + 1))) return 0;
    return m_tokens[i++].value;
  }

  // The day and month with the year given, or the next such day from today.
  std::optional<Match> complete(size_t next, int d, int m, int y) const {
    if (y) return Match{next, made(y, m, d)};
    const int thisYear = static_cast<int>(m_today.year());
    // Apart from 29 February, the answer is this year or the next: on 10 June 2031, "12 March" is
    // past for 2031 and gives 2032. 29 February can need all eight years, where a century year is
    // no leap year (2096 to 2104).
    for (int candidate = thisYear; candidate <= thisYear + 8; ++candidate) {
      auto date = made(candidate, m, d);
      if (date && sys_days{*date} >= sys_days{m_today}) return Match{next, date};
      // A day missing in one year is missing in all of them, as 31 April is, so the search stops;
      // only 29 February goes on to a leap year.
      if (!date && !(m == 2 && d == 29)) return Match{next, std::nullopt};
    }
    return Match{next, std::nullopt};
  }

  // "12 March 2031", "12th of March, 2031", "12 Mar."
  std::optional<Match> dayMonth(size_t i) const {
    const int d = dayAt(i);
    if (!d) return std::nullopt;
    if (isWord(i, "of")) ++i;
    const int m = monthAt(i);
    if (!m) return std::nullopt;
    // `k` looks past the comma for a year. If none follows, `i` still ends the match at the month,
    // so in "12 March, 400 guests" the comma stays outside.
    size_t k = i;
    if (isMark(k, ",")) ++k;
    if (const int y = yearAt(k)) return complete(k, d, m, y);
    return complete(i, d, m, 0);
  }

  // "March 12, 2031", "Mar 12th 2031", "March 12"
  std::optional<Match> monthDay(size_t i) const {
    const int m = monthAt(i);
    if (!m) return std::nullopt;
    const int d = dayAt(i);
    if (!d) return std::nullopt;
    size_t k = i;
    if (isMark(k, ",")) ++k;
    if (const int y = yearAt(k)) return complete(k, d, m, y);
    return complete(i, d, m, 0);
  }

  // "March 2031", "Mar. 2031": the month's first day.
  std::optional<Match> monthYear(size_t i) const {
    const int m = monthAt(i);
    if (!m) return std::nullopt;
    if (isMark(i, ",")) ++i;
    // The year is required, so the word "may" on its own is not taken for a month.
    const int y = yearAt(i);
    if (!y) return std::nullopt;
    return Match{i, made(y, m, 1)};
  }

  // "2031-03-12", "12.03.2031", "12-03-31", "03/12/2031", "03/2031".
  std::optional<Match> numeric(size_t i) const {
    if (!isNumber(i)) return std::nullopt;
    // Not the middle of a longer run of numbers (a version or an address).
    if (i > 0 && !m_tokens[i].spaceBefore && m_tokens[i - 1].type != Token::Type::word &&
        (m_tokens[i - 1].text == "." || m_tokens[i - 1].text == "/" || m_tokens[i - 1].text == "-")) {
      return std::nullopt;
    }
    std::vector<size_t> parts{i};
    std::string separator;
    size_t k = i;
    while (parts.size() < 4 && touching(k) && exists(k + 1) && m_tokens[k + 1].type == Token::Type::mark &&
           touching(k + 1) && isNumber(k + 2)) {
      const std::string& mark = m_tokens[k + 1].text;
      if (mark != "." && mark != "/" && mark != "-") break;
      if (!separator.empty() && mark != separator) break;
      separator = mark;
      parts.push_back(k + 2);
      k += 2;
    }
    if (touching(k) && (isNumber(k + 1) || isWord(k + 1))) return std::nullopt;
    const size_t next = k + 1;
    auto text = [&](size_t part) -> const std::string& { return m_tokens[parts[part]].text; };
    auto value = [&](size_t part) { return m_tokens[parts[part]].value; };
    if (parts.size() == 2 && separator == "/" && text(0).size() <= 2 && text(1).size() == 4) {
      if (value(0) < 1 || value(0) > 12) return std::nullopt;
      return Match{next, made(value(1), value(0), 1)};
    }
    if (parts.size() != 3) return std::nullopt;
    if (text(0).size() == 4) {
      if (text(1).size() > 2 || text(2).size() > 2) return std::nullopt;
      return Match{next, made(value(0), value(1), value(2))};
    }
    if (text(0).size() > 2 || text(1).size() > 2 || (text(2).size() != 4 && text(2).size() != 2)) return std::nullopt;
    // Two-digit years lie in 2000 to 2099: "12-03-31" gives 12 March 2031.
    const int y = text(2).size() == 2 ? 2000 + value(2) : value(2);
    // "03/12/2031" is 12 March, month first; in "25/12/2031" 25 can be no month, so the day is
    // read first and gives 25 December. With dots and dashes the day comes first: "03.12.2031" is
    // 3 December.
    if (separator == "/" && value(0) <= 12) return Match{next, made(y, value(0), value(1))};
    return Match{next, made(y, value(1), value(0))};
  }

  // Phrases counted from today.
  std::optional<Match> relative(size_t i) const {
    if (!isWord(i)) return std::nullopt;
    const std::string& w = m_tokens[i].text;
    size_t k = i;
    if (w == "the" && isWord(i + 1, "day")) ++k;
    // The match begins at "the" or "day", so the walk does not reach "tomorrow" alone, which would
    // give one day instead of two.
    if (isWord(k, "day") && isWord(k + 1, "after") && isWord(k + 2, "tomorrow")) {
      return Match{k + 3, later(m_today, Unit::day, 2)};
    }
    if (w == "today") return Match{i + 1, m_today};
    if (w == "tomorrow") return Match{i + 1, later(m_today, Unit::day, 1)};
    if (w == "yesterday") return Match{i + 1, later(m_today, Unit::day, -1)};
    if (w == "in" && exists(i + 2)) {
      const int amount = amountOf(m_tokens[i + 1]);
      const Unit unit = isWord(i + 2) ? unitOf(m_tokens[i + 2].text) : Unit::none;
      if (amount > 0 && unit != Unit::none) return Match{i + 3, later(m_today, unit, amount)};
    }
    if (const int amount = amountOf(m_tokens[i]); amount > 0 && isWord(i + 1) && isWord(i + 2, "from")) {
      const Unit unit = unitOf(m_tokens[i + 1].text);
      if (unit != Unit::none && (isWord(i + 3, "now") || isWord(i + 3, "today"))) {
        return Match{i + 4, later(m_today, unit, amount)};
      }
    }
    if (w == "next" && isWord(i + 1)) {
      const std::string& what = m_tokens[i + 1].text;
      if (what == "week") return Match{i + 2, later(m_today, Unit::week, 1)};
      if (what == "month") return Match{i + 2, later(m_today, Unit::month, 1)};
      if (what == "year") return Match{i + 2, later(m_today, Unit::year, 1)};
      // "next Friday" said on a Friday is a week later, unlike "on Friday", which is today.
      if (const int d = weekdayOf(what, false)) return Match{i + 2, coming(d, false)};
    }
    if (w == "end" && isWord(i + 1, "of")) {
      size_t j = i + 2;
      if (isWord(j, "the")) ++j;
      if (isWord(j, "month")) {
        return Match{j + 1, year_month_day{year_month_day_last{m_today.year(), month_day_last{m_today.month()}}}};
      }
      if (isWord(j, "year")) return Match{j + 1, made(static_cast<int>(m_today.year()), 12, 31)};
      size_t afterMonth = j;
      if (const int m = monthAt(afterMonth)) {
        size_t afterYear = afterMonth;
        int y = yearAt(afterYear);
        if (!y) {
          y = static_cast<int>(m_today.year());
          // A month already over means next year's: on 10 June 2031 "end of March" is 31 March
          // 2032, while "end of June" is 30 June 2031, as the current month's end is still ahead
          // or today.
          if (static_cast<unsigned>(m_today.month()) > static_cast<unsigned>(m)) ++y;
          afterYear = afterMonth;
        }
        return Match{afterYear,
                     year_month_day{year_month_day_last{year{y}, month_day_last{month{static_cast<unsigned>(m)}}}}};
      }
    }
    return std::nullopt;
  }

  // "Friday", "on Friday", "this Friday": the coming one, today included.
  std::optional<Match> weekday(size_t i) const {
    size_t k = i;
    if (isWord(k, "this") || isWord(k, "on")) ++k;
    if (!isWord(k)) return std::nullopt;
    const int d = weekdayOf(m_tokens[k].text, false);
    if (!d) return std::nullopt;
    return Match{k + 1, coming(d, true)};
  }

  year_month_day coming(int isoWeekday, bool todayCounts) const {
    const unsigned now = std::chrono::weekday{sys_days{m_today}}.iso_encoding();
    // Adding 7 keeps the remainder from going negative: from Wednesday (3) to Monday (1) is (1 - 3
    // + 7) % 7 = 5 days.
    int ahead = (isoWeekday - static_cast<int>(now) + 7) % 7;
    if (ahead == 0 && !todayCounts) ahead = 7;
    return later(m_today, Unit::day, ahead);
  }

  // Held by reference, so the vector must outlive the matcher and stay unchanged while it is in
  // use.
  const std::vector<Token>& m_tokens;
  const year_month_day m_today;
};

}  // namespace

std::vector<FoundDate> findEnglishDates(std::string_view text, year_month_day today) {
  std::vector<Token> tokens = tokenize(text);
  Matcher matcher(tokens, today);
  std::vector<FoundDate> found;
  for (size_t i = 0; i < tokens.size();) {
    auto match = matcher.at(i);
    // The second test makes sure that each round moves forward, so the loop ends whatever a
    // pattern returns.
    if (!match || match->next <= i) {
      ++i;
      continue;
    }
    found.push_back(FoundDate{tokens[i].start, tokens[match->next - 1].end, match->date});
    i = match->next;
  }
  return found;
}

}  // namespace tovik::intake_detail
