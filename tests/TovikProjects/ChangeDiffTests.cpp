// The line diff of a proposed change: splitting, the edit script and its choice rule,
// numbering and folding, counts, summaries and the new-line positions, as tables of cases;
// and the editor's line layout agreeing with the diff on every kind of line break.

#include "TovikKit/projects/ChangeDiff.h"

#include <gtest/gtest.h>

#include <random>

#include <QString>

#include "TovikKit/projects/ChangeNotice.h"
#include "TovikKit/projects/CodeEditorLayout.h"

namespace tovik {
namespace {

using Kind = DiffLine::Kind;

// "-x", "+y", " z" for removed, added and same lines.
std::vector<std::string> marks(const std::vector<DiffLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // Anything that is not removed, added or same gets "~", which is how a folded row shows up in
    // the fold cases further down.
    const char sign = line.kind == Kind::removed ? '-' : line.kind == Kind::added ? '+' : line.kind == Kind::same ? ' ' : '~';
    out.push_back(sign + line.text);
  }
  return out;
}

struct SplitCase {
  std::string name;
  std::string text;
  std::vector<std::string> lines;
};
// gtest finds PrintTo by the type of its argument and prints a failing case by its name instead of
// dumping its fields. The other case types below do the same.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsAtLFAndCRLFOnly) { EXPECT_EQ(ChangeDiff::split(GetParam().text), GetParam().lines); }

// A final break closes the last line and opens no new one, so "a\nb\n" is two lines while "a\n\n"
// is "a" and an empty one. The lambda turns each case's name into the test's name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitTest,
    ::testing::Values(SplitCase{"empty", "", {}}, SplitCase{"oneLine", "a", {"a"}},
                      SplitCase{"finalBreakEndsTheLine", "a\nb\n", {"a", "b"}},
                      SplitCase{"twoBreaksGiveOneEmptyLine", "a\n\n", {"a", ""}},
                      SplitCase{"aLoneBreakIsOneEmptyLine", "\n", {""}},
                      SplitCase{"crlfIsOneBreak", "a\r\nb\r\n", {"a", "b"}},
                      SplitCase{"loneCRStaysInTheLine", "a\rb\nc", {"a\rb", "c"}},
                      SplitCase{"crBeforeTheEnd", "a\r", {"a\r"}},
                      SplitCase{"unicodeSeparatorsStay", "a\u2028b\u2029c\u0085d\ne", {"a\u2028b\u2029c\u0085d", "e"}}),
    [](const auto& info) { return info.param.name; });

struct LinesCase {
  std::string name;
  std::string oldText;
  std::string newText;
  std::vector<std::string> expected;
};
void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

class LinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinesTest, FollowsTheShortestScriptAndItsChoiceRule) {
  const auto& c = GetParam();
  EXPECT_EQ(marks(ChangeDiff::lines(c.oldText, c.newText)), c.expected);
}

// Where two scripts are equally short the expected one is fixed. For "x\ny" to "y\nx" both "-x  y
// +x" and "+y  x -y" take two edits, and the one that removes first wins. Lines that differ only
// in how an accent is composed count as the same, and the old text's spelling is the one shown.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LinesTest,
    ::testing::Values(
        LinesCase{"bothEmpty", "", "", {}},
        LinesCase{"newFile", "", "a\nb\n", {"+a", "+b"}},
        LinesCase{"emptied", "a\nb", "", {"-a", "-b"}},
        LinesCase{"finalBreakAddedIsNoChange", "a\nb", "a\nb\n", {" a", " b"}},
        LinesCase{"crlfAgainstLFIsNoChange", "a\r\nb\r\n", "a\nb\n", {" a", " b"}},
        LinesCase{"loneCRMakesADifference", "a\rb", "ab", {"-a\rb", "+ab"}},
        LinesCase{"swapRemovesThenAdds", "x\ny", "y\nx", {"-x", " y", "+x"}},
        LinesCase{"replaceMiddle", "a\nb\nc", "a\nB\nc", {" a", "-b", "+B", " c"}},
        LinesCase{"removedBeforeAddedInAGap", "a\nb\nc\nd", "a\nx\ny\nd", {" a", "-b", "-c", "+x", "+y", " d"}},
        LinesCase{"insertIsTheLaterCopy", "a", "a\na", {" a", "+a"}},
        LinesCase{"canonicalEquivalence", "caf\u00E9", "cafe\u0301", {" caf\u00E9"}},
        LinesCase{"sameTextComesFromTheOld", "x\ncafe\u0301", "y\ncaf\u00E9", {"-x", "+y", " cafe\u0301"}}),
    [](const auto& info) { return info.param.name; });

// Indexes start at 0 and count same and added lines; removed ones take no index. In the last case
// z replaces a at index 0, b and c hold 1 and 2, and w lands on 3.
TEST(ChangeDiff, AddedLineIndexesCountOnlyTheNewTextsLines) {
  EXPECT_EQ(ChangeDiff::addedLineIndexes("a\nb", "a\nx\nb"), (std::set<int>{1}));
  EXPECT_EQ(ChangeDiff::addedLineIndexes("", "p\nq\nr"), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(ChangeDiff::addedLineIndexes("a\nb\nc", "c"), (std::set<int>{}));
  EXPECT_EQ(ChangeDiff::addedLineIndexes("a\nb\nc", "z\nb\nc\nw"), (std::set<int>{0, 3}));
}

// The greedy forward search with its whole trace kept, read back from the end: the textbook
// form whose script the diff must give, here in quadratic memory for small texts.
std::vector<std::string> traced(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // v[off + k] holds the furthest x reached on diagonal k, where k = x - y. The search goes on
  // with one more edit d each round, and needs at most n + m of them.
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int most = n + m;
  std::vector<std::vector<int>> trace;
  // Diagonals run from -most to most and each step also looks at k - 1 and k + 1, so the array
  // needs one spare slot at either end: 2 * most + 3 in all, with diagonal 0 at most + 1.
  std::vector<int> v(2 * static_cast<size_t>(most) + 3, 0);
  const int off = most + 1;
  int d = 0;
  for (;; ++d) {
    for (int k = -d; k <= d; k += 2) {
      // Coming from k + 1 keeps x and means an insertion; coming from k - 1 moves x on by one and
      // means a removal. The comparison is strict, so a tie goes to the removal, and this is the
      // choice rule the diff has to match.
      int x = d == 0 ? 0 : (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      while (x < n && x - k < m && a[x] == b[x - k]) ++x;
      // Writing in place is fine because k moves in steps of 2: round d reads only diagonals of
      // the other parity, which round d - 1 wrote.
      v[off + k] = x;
    }
    trace.push_back(v);
    // The end lies on diagonal n - m. The second condition matters when the old text is empty:
    // with n = 0 and m = 3 the untouched zero already satisfies v >= n at d = 0, though three
    // insertions are still needed.
    if (v[off + n - m] >= n && std::abs(n - m) <= d) break;
  }
  std::vector<bool> removed(a.size()), inserted(b.size());
  int x = n;
  int y = m;
  for (; d > 0; --d) {
    // trace[d - 1] holds the same neighbours that round d compared, so repeating the comparison on
    // the way back recovers the very step taken forward.
    const std::vector<int>& before = trace[d - 1];
    const int k = x - y;
    const bool down = k == -d || (k != d && before[off + k - 1] < before[off + k + 1]);
    const int previous = down ? k + 1 : k - 1;
    // This jumps straight to where the previous round ended on its diagonal. The equal lines
    // passed after the edit need no marking, since whatever is neither removed nor inserted counts
    // as same.
    x = before[off + previous];
    y = x - previous;
    // x and y are now the position just before the edit, so an insertion took b[y] and a removal
    // took a[x].
    if (down) inserted[y] = true; else removed[x] = true;
  }
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  // Both texts are merged in order. Removed lines are tried first, so within a gap they all come
  // before the added ones; a same line moves both positions on.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && removed[i]) out.push_back("-" + a[i++]);
    else if (j < b.size() && inserted[j]) out.push_back("+" + b[j++]);
    else out.push_back(" " + a[i++]), ++j;
  }
  return out;
}

// The diff keeps only linear memory, yet picks exactly the script of the full trace, ties
// included, on texts of every shape from a few lines to a thousand.
TEST(ChangeDiff, LinearMemoryGivesTheFullTracesScript) {
  // The fixed seed gives the same pairs on every run with a given standard library, so a round
  // number in a failure can be reproduced.
  std::mt19937 random(44);
  for (int round = 0; round < 600; ++round) {
    // The first 500 rounds use up to 24 lines, the last 100 up to 900, because the reference keeps
    // a copy of its whole array for each edit.
    const int longest = round < 500 ? 24 : 900;
    std::uniform_int_distribution<int> length(0, longest);
    // Lines are drawn from 2, 5 or 41 different ones. The fewer there are, the more equally short
    // scripts exist, which puts the tie rule to the test.
    std::uniform_int_distribution<int> letter(0, round % 3 == 0 ? 1 : round % 3 == 1 ? 4 : 40);
    std::vector<std::string> a(length(random));
    for (auto& line : a) line = std::string(1, static_cast<char>('a' + letter(random)));
    // Half the pairs are edits of the old text, half unrelated texts.
    std::vector<std::string> b;
    // An edited pair drops an old line when the draw divides by 3 and puts a random line after it
    // when the next draw divides by 5.
    if (round % 2 == 0) {
      for (const auto& line : a) {
        if (letter(random) % 3 != 0) b.push_back(line);
        if (letter(random) % 5 == 0) b.push_back(std::string(1, static_cast<char>('a' + letter(random))));
      }
    } else {
      b.resize(length(random));
      for (auto& line : b) line = std::string(1, static_cast<char>('a' + letter(random)));
    }
    // Ending every line with a break makes the split of each text give back exactly a and b, so
    // both sides compare the same lines.
    std::string oldText, newText;
    for (const auto& line : a) oldText += line + "\n";
    for (const auto& line : b) newText += line + "\n";
    const Comparison found = ChangeDiff::compare(oldText, newText);
    // Even the longest pairs here must stay within the default bound; otherwise the scripts could
    // not be expected to agree.
    ASSERT_TRUE(found.shortest);
    ASSERT_EQ(marks(found.lines), traced(a, b)) << "round " << round;
  }
}

// Past the bound the middle is shown replaced whole, and the result says it is no shortest
// script; below it nothing changes.
TEST(ChangeDiff, PastTheBoundTheResultSaysItIsNotTheShortest) {
  // The shortest script has four edits: -a, -c, +x and +y. A bound of 4 therefore just allows it
  // and a bound of 3 does not.
  const std::string oldText = "keep\na\nb\nc\nd\nend\n";
  const std::string newText = "keep\nb\nx\nd\ny\nend\n";
  const Comparison within = ChangeDiff::compare(oldText, newText, {}, 4);
  EXPECT_TRUE(within.shortest);
  EXPECT_EQ(marks(within.lines), (std::vector<std::string>{" keep", "-a", " b", "-c", "+x", " d", "+y", " end"}));
  const Comparison past = ChangeDiff::compare(oldText, newText, {}, 3);
  EXPECT_FALSE(past.shortest);
  // The common first and last lines stay the same even past the bound. Between them b and d appear
  // both as removed and as added, although both texts have them.
  EXPECT_EQ(marks(past.lines),
            (std::vector<std::string>{" keep", "-a", "-b", "-c", "-d", "+b", "+x", "+d", "+y", " end"}));
  // A stopped comparison gives nothing to show.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(ChangeDiff::compare(oldText, newText, stop.get_token()).lines.empty());
}

TEST(ChangeDiff, SummariesNameOnlyWhatThereIs) {
  EXPECT_EQ(ChangeDiff::summary(ChangeCounts{2, 3}), "2 removed, 3 added");
  EXPECT_EQ(ChangeDiff::summary(ChangeCounts{0, 5}), "5 added");
  EXPECT_EQ(ChangeDiff::summary(ChangeCounts{4, 0}), "4 removed");
  // The texts differ only in the final break, which belongs to no line, so there is nothing to
  // count.
  EXPECT_EQ(ChangeDiff::summary(ChangeDiff::lines("a", "a\n")), "no changes");
}

// ---- rows ----

EditPreview preview(std::string oldText, int line, std::vector<std::string> before = {},
                    std::vector<std::string> after = {}) {
  // The new text inside the preview stays empty because the row tests pass it to rows() as an
  // argument of its own.
  return EditPreview{"proj", "src/a.txt", false, std::move(oldText), "", line, std::move(before), std::move(after)};
}

std::string numbers(const DiffRow& row) {
  const auto n = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("."); };
  return n(row.oldNumber) + "/" + n(row.newNumber);
}

TEST(ChangeDiffRows, ReplacingTheMiddleLineNumbersBothSides) {
  // The preview's line is the number of the old text's first line, not of the context: with one
  // line before it, 11 makes the first row 10. A removed row advances only the old number and an
  // added row only the new one, so both sides meet again at 12.
  const auto rows = ChangeDiff::rows(preview("b", 11, {"a"}, {"c"}), "B", false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(numbers(rows[0]), "10/10");
  EXPECT_EQ(numbers(rows[1]), "11/.");
  EXPECT_EQ(numbers(rows[2]), "./11");
  EXPECT_EQ(numbers(rows[3]), "12/12");
}

TEST(ChangeDiffRows, ContextAloneIsNumberedFromTheFirstContextLine) {
  const auto rows = ChangeDiff::rows(preview("", 7, {"x", "y"}, {"z"}), "", false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(numbers(rows[0]), "5/5");
  EXPECT_EQ(numbers(rows[2]), "7/7");
}

std::string join(int from, int to) {
  std::string out;
  // Each line ends with a break, so a letter appended to the result becomes a line of its own.
  for (int i = from; i < to; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

struct FoldCase {
  std::string name;
  std::string oldText;
  std::string newText;
  bool foldEdges;
  std::vector<std::string> expected;  // marks, with "~N unchanged lines" for a folded row
};
void PrintTo(const FoldCase& c, std::ostream* out) { *out << c.name; }

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, FoldsOnlyWhenThreeRowsWouldHide) {
  const auto& c = GetParam();
  EditPreview p = preview(c.oldText, 1);
  EXPECT_EQ(marks(ChangeDiff::linesOf(ChangeDiff::rows(p, c.newText, c.foldEdges))), c.expected);
}

// Three same lines stay visible next to each change. A run between two changes keeps six, so nine
// lines hide 3 and fold while eight would hide only 2 and stay. A run at the edge touches one
// change and keeps three, so six fold and five do not, and only when foldEdges is set.
INSTANTIATE_TEST_SUITE_P(
    Runs, FoldTest,
    ::testing::Values(
        FoldCase{"eightBetweenChangesStayWhole", "a\n" + join(0, 8) + "b", "A\n" + join(0, 8) + "B", false,
                 {"-a", "+A", " l0", " l1", " l2", " l3", " l4", " l5", " l6", " l7", "-b", "+B"}},
        FoldCase{"nineBetweenChangesHideThree", "a\n" + join(0, 9) + "b", "A\n" + join(0, 9) + "B", false,
                 {"-a", "+A", " l0", " l1", " l2", "~3 unchanged lines", " l6", " l7", " l8", "-b", "+B"}},
        FoldCase{"sixAtTheEdgeFoldWithFoldEdges", join(0, 6) + "b", join(0, 6) + "B", true,
                 {"~3 unchanged lines", " l3", " l4", " l5", "-b", "+B"}},
        FoldCase{"fiveAtTheEdgeStay", join(0, 5) + "b", join(0, 5) + "B", true,
                 {" l0", " l1", " l2", " l3", " l4", "-b", "+B"}},
        FoldCase{"edgesNeverFoldWithoutFoldEdges", join(0, 6) + "b", join(0, 6) + "B", false,
                 {" l0", " l1", " l2", " l3", " l4", " l5", "-b", "+B"}},
        FoldCase{"noChangeNeverFolds", join(0, 12), join(0, 12), true,
                 {" l0", " l1", " l2", " l3", " l4", " l5", " l6", " l7", " l8", " l9", " l10", " l11"}}),
    [](const auto& info) { return info.param.name; });

TEST(ChangeDiffRows, AFoldedRowHasNeitherNumber) {
  const auto rows = ChangeDiff::rows(preview(join(0, 6) + "b", 1), join(0, 6) + "B", true);
  ASSERT_EQ(rows[0].line.kind, Kind::folded);
  EXPECT_FALSE(rows[0].oldNumber);
  EXPECT_FALSE(rows[0].newNumber);
  EXPECT_EQ(numbers(rows[1]), "4/4");
}

TEST(ChangeDiffRows, ANewFileIsAllAddedFromItsLine) {
  EditPreview p{"proj", "n.txt", true, "", "", 1, {}, {}};
  const auto rows = ChangeDiff::rows(p, "a\nb\nc\n", false);
  ASSERT_EQ(rows.size(), 3u);
  // The first two rows are 1 and 2 on the new side, and the old side has no number at all. The
  // final break adds no fourth row.
  EXPECT_EQ(numbers(rows[2]), "./3");
  EXPECT_EQ(ChangeDiff::summary(ChangeDiff::linesOf(rows)), "3 added");
}

// ---- the notice texts ----

TEST(ChangeNotice, BodyAndBarLineOfANewFileAndOfAnEdit) {
  const auto bar = [](const EditPreview& p) { return ChangeNotice::barDetail(p, ChangeNotice::summary(p)); };
  const auto body = [](const EditPreview& p) { return ChangeNotice::body(p, ChangeNotice::summary(p)); };
  EditPreview created{"web", "src/new.ts", true, "", join(0, 12), 1, {}, {}};
  EXPECT_EQ(body(created), "New file web/src/new.ts \u00B7 12 added. Click to review.");
  EXPECT_EQ(bar(created), "web/src/new.ts \u00B7 12 added");

  // The two texts share no line, so all of both is counted; the context line c is not. The line
  // number appears in the bar only, and a new file shows none in either text.
  EditPreview edit{"api", "main.go", false, "a\nb\n", "x\ny\nz\n", 40, {"c"}, {}};
  EXPECT_EQ(bar(edit), "api/main.go \u00B7 line 40 \u00B7 2 removed, 3 added");
  EXPECT_EQ(body(edit), "api/main.go \u00B7 2 removed, 3 added. Click to review.");
  // The counts of a large proposal follow once compared.
  EXPECT_EQ(ChangeNotice::barDetail(edit, std::nullopt), "api/main.go \u00B7 line 40");

  EditPreview same{"api", "main.go", false, "a\n", "a\n", 3, {}, {}};
  EXPECT_EQ(bar(same), "api/main.go \u00B7 line 3 \u00B7 no changes");
  EXPECT_EQ(ChangeNotice::title("Tovik"), "Tovik wants to change a file");

  // The path is the model's: an override or a line break in it is shown as it is held.
  EditPreview forged{"web", "src/\u202Efdp.exe\u202C\nreadme.md", true, "", "a\n", 1, {}, {}};
  // Left raw, U+202E would make the characters after it run right to left, so "fdp.exe" would read
  // as "exe.pdf". The line break turns into a space, which keeps the path on one line.
  EXPECT_EQ(body(forged), "New file web/src/<U+202E>fdp.exe<U+202C> readme.md \u00B7 1 added. Click to review.");
  EXPECT_EQ(bar(forged), "web/src/<U+202E>fdp.exe<U+202C> readme.md \u00B7 1 added");
}

// ---- the editor's layout ----

std::u16string u16(const std::string& text) {
  const QString q = QString::fromStdString(text);
  // The size is passed along so that a null character inside the text would not end the copy, and
  // the copy outlives the local QString.
  return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<size_t>(q.size()));
}

struct StartsCase {
  std::string name;
  std::string text;
  std::vector<int> starts;
};
void PrintTo(const StartsCase& c, std::ostream* out) { *out << c.name; }

class LineStartsTest : public ::testing::TestWithParam<StartsCase> {};

TEST_P(LineStartsTest, BeginAfterEveryLF) {
  EXPECT_EQ(CodeEditorLayout::lineStarts(u16(GetParam().text)), GetParam().starts);
}

// Starts count UTF-16 units and the first is 0 even for an empty text. In "a\r\nb" the b comes
// after three units; the emoji is a surrogate pair, so with the break after it b is at 3 as well.
INSTANTIATE_TEST_SUITE_P(Texts, LineStartsTest,
                         ::testing::Values(StartsCase{"empty", "", {0}}, StartsCase{"letter", "a", {0}},
                                           StartsCase{"letterAndLF", "a\n", {0, 2}},
                                           StartsCase{"crlf", "a\r\nb", {0, 3}},
                                           StartsCase{"loneCR", "\r", {0}},
                                           StartsCase{"lineSeparator", "a\u2028b", {0}},
                                           StartsCase{"astral", "\U0001F600\nb", {0, 3}}),
                         [](const auto& info) { return info.param.name; });

TEST(CodeEditorLayout, LineIndexIsTheLastStartAtOrBefore) {
  EXPECT_EQ(CodeEditorLayout::lineIndex(0, {0, 2}), 0);
  EXPECT_EQ(CodeEditorLayout::lineIndex(1, {0, 2}), 0);
  EXPECT_EQ(CodeEditorLayout::lineIndex(2, {0, 2}), 1);
  EXPECT_EQ(CodeEditorLayout::lineIndex(99, {0}), 0);
  EXPECT_EQ(CodeEditorLayout::lineIndex(-5, {0, 2, 4}), 0);
}

// The editor shows a row for every line the diff counts, plus the empty one after a final
// break; the diff's line i is the editor's row i for every kind of break, and the rows give
// back the very text.
TEST(CodeEditorLayout, RowsAgreeWithTheDiffAndGiveTheTextBack) {
  for (const std::string& text :
       {std::string("a\r\nb\r\n"), std::string("a\rb\nc"), std::string("x\u2028y\nz\u2029\n"), std::string("\r\n\r"),
        std::string("one\u0085two\r\nthree\nfour"), std::string(""), std::string("\n\n")}) {
    const auto diffLines = ChangeDiff::split(text);
    const auto rows = CodeEditorLayout::rows(u16(text));
    const bool finalBreak = !text.empty() && text.back() == '\n';
    // "a\r\nb\r\n" is two diff lines and three rows. An empty text has no diff line but still one
    // row, whereas "\r\n\r" ends in a lone CR and gets no extra row.
    ASSERT_EQ(rows.size(), diffLines.size() + (finalBreak || text.empty() ? 1 : 0)) << text;
    EXPECT_EQ(CodeEditorLayout::lineStarts(u16(text)).size(), rows.size()) << text;
    for (size_t i = 0; i < diffLines.size(); ++i) {
      // Only the lengths are compared, because a row may show another character in place of a
      // separator. It must be exactly one unit for one, so that columns stay the same in both.
      EXPECT_EQ(rows[i].text.size(), u16(diffLines[i]).size()) << text;
      for (const char16_t unit : rows[i].text) {
        EXPECT_TRUE(unit != u'\r' && unit != u'\n' && unit != u'\u2028' && unit != u'\u2029' && unit != u'\u0085');
      }
    }
    // The row texts no longer contain their separators, so the rows have to carry what stood there
    // for "\r\n", "\n" and a lone "\r" to come back as they were.
    EXPECT_EQ(CodeEditorLayout::text(rows), u16(text)) << text;
  }
}

}  // namespace
}  // namespace tovik
