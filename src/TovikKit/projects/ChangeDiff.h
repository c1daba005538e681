#pragma once
// ChangeDiff: the line diff of a proposed change, as the review window, the change
// notification and the change history show it: the unchanged, removed and added lines,
// numbered rows with long unchanged runs folded away, the counts and their one-line summary,
// and which lines of a new text are new.
//
// Pure functions over values; nothing is cached. A caller that needs rows, counts and new
// lines of one text computes one Comparison and derives them from it. Safe from any thread.
//
// Lines: a text is cut at LF, a CR LF pair counting as one break; a lone CR, U+2028, U+2029
// and U+0085 stay inside their line. A final line break ends the last line rather than
// starting an empty one. CodeEditorLayout numbers lines by the same rule, so the editor and
// the diff always agree on line numbers. Two lines are the same when they are canonically
// equivalent (a precomposed letter equals the letter with a combining mark).

#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "BuiltinTools/EditPreview.h"

namespace tovik {

struct DiffLine {
  enum class Kind { same, removed, added, folded };

  Kind kind = Kind::same;
  std::string text;  // without its line break; a folded row's label

  bool operator==(const DiffLine&) const = default;
};

struct DiffRow {
  DiffLine line;
  std::optional<int> oldNumber;  // none for added lines and folded rows
  std::optional<int> newNumber;  // none for removed lines and folded rows

  bool operator==(const DiffRow&) const = default;
};

struct ChangeCounts {
  int removed = 0;
  int added = 0;

  bool operator==(const ChangeCounts&) const = default;
};

// The line diff of two texts.
struct Comparison {
  std::vector<DiffLine> lines;  // same, removed and added lines
  // False past the bound on differences: the texts' common start and end are kept and
  // everything between is shown removed and added, which may be more than the fewest.
  bool shortest = true;
};

// What a review shows of one text, all from one comparison.
struct ShownDiff {
  std::vector<DiffRow> rows;
  ChangeCounts counts;        // of the rows' lines
  std::set<int> highlighted;  // positions of the new text's added lines, to tint
  bool shortest = true;       // see Comparison

  bool operator==(const ShownDiff&) const = default;
};

namespace ChangeDiff {

// The most differences searched for the fewest; a pair of 10,000-line texts that differ
// everywhere is within it.
inline constexpr int kMostDifferences = 20'000;

// The lines of a text (see the header comment). "" has none; "\n" has one empty line.
std::vector<std::string> split(std::string_view text);

// The shortest edit script from the old lines to the new ones (Myers' greedy algorithm,
// inserting before removing where both are as short), written as same, removed and added
// lines; within each gap between unchanged lines the removed lines come first. Memory is
// linear in the texts. Past `mostDifferences` the script may not be the shortest, and the
// result says so. A requested `stop` ends it early with no lines (the caller drops it).
Comparison compare(std::string_view oldText, std::string_view newText, std::stop_token stop = {},
                   int mostDifferences = kMostDifferences);
// compare(...).lines.
std::vector<DiffLine> lines(std::string_view oldText, std::string_view newText);

// The preview's context before (same), the diff of its old text against `newText`, and its
// context after (same).
std::vector<DiffLine> review(const EditPreview& preview, std::string_view newText);
// The same around a comparison of the preview's old text made already.
std::vector<DiffLine> review(const EditPreview& preview, const Comparison& comparison);

// The reviewed lines numbered from the preview's first context line, with runs of unchanged
// rows of which at least 3 would be hidden folded into one row. With `foldEdges` false a run
// at either end of the list never folds; with it true every run folds except one that is
// the whole list.
std::vector<DiffRow> rows(const EditPreview& preview, std::string_view newText, bool foldEdges);
std::vector<DiffRow> rows(const EditPreview& preview, const Comparison& comparison, bool foldEdges);

ChangeCounts counts(const std::vector<DiffLine>& lines);
// The lines of a list of rows, in order (what `counts` reads for the review's chips).
std::vector<DiffLine> linesOf(const std::vector<DiffRow>& rows);

// "2 removed, 3 added", "5 added", "no changes".
std::string summary(const std::vector<DiffLine>& lines);
std::string summary(const ChangeCounts& counts);

// Positions (from 0) among the lines of `newText` of the lines the diff marks added.
std::set<int> addedLineIndexes(std::string_view oldText, std::string_view newText);
std::set<int> addedLineIndexes(const Comparison& comparison);

// Rows (folded as `rows` does), counts and new lines of `newText` against the preview's old
// text, from one comparison. A requested `stop` ends it early (the caller drops the result).
ShownDiff shown(const EditPreview& preview, std::string_view newText, bool foldEdges, std::stop_token stop = {});

// The sentence shown above rows that are not the shortest script.
std::string notShortestText();

// The label of a folded row.
std::string foldedLabel(int hidden);

}  // namespace ChangeDiff
}  // namespace tovik
