#pragma once
// ChangeDiff: the line diff of a proposed change, as the review window, the change
// notification and the change history show it: the unchanged, removed and added lines,
// numbered rows with long unchanged runs folded away, the counts and their one-line summary,
// and which lines of a new text are new.
//
// Pure functions over values; nothing is cached, so callers may call them at every redraw.
// Safe from any thread.
//
// Lines: a text is cut at LF, a CR LF pair counting as one break; a lone CR, U+2028, U+2029
// and U+0085 stay inside their line. A final line break ends the last line rather than
// starting an empty one. CodeEditorLayout numbers lines by the same rule, so the editor and
// the diff always agree on line numbers. Two lines are the same when they are canonically
// equivalent (a precomposed letter equals the letter with a combining mark).

#include <optional>
#include <set>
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

namespace ChangeDiff {

// The lines of a text (see the header comment). "" has none; "\n" has one empty line.
std::vector<std::string> split(std::string_view text);

// The shortest edit script from the old lines to the new ones (Myers' greedy algorithm,
// inserting before removing where both are as short), written as same, removed and added
// lines; within each gap between unchanged lines the removed lines come first.
std::vector<DiffLine> lines(std::string_view oldText, std::string_view newText);

// The preview's context before (same), the diff of its old text against `newText`, and its
// context after (same).
std::vector<DiffLine> review(const EditPreview& preview, std::string_view newText);

// The reviewed lines numbered from the preview's first context line, with runs of unchanged
// rows of which at least 3 would be hidden folded into one row. With `foldEdges` false a run
// at either end of the list never folds; with it true every run folds except one that is
// the whole list.
std::vector<DiffRow> rows(const EditPreview& preview, std::string_view newText, bool foldEdges);

ChangeCounts counts(const std::vector<DiffLine>& lines);
// The lines of a list of rows, in order (what `counts` reads for the review's chips).
std::vector<DiffLine> linesOf(const std::vector<DiffRow>& rows);

// "2 removed, 3 added", "5 added", "no changes".
std::string summary(const std::vector<DiffLine>& lines);
std::string summary(const ChangeCounts& counts);

// Positions (from 0) among the lines of `newText` of the lines the diff marks added.
std::set<int> addedLineIndexes(std::string_view oldText, std::string_view newText);

// The label of a folded row.
std::string foldedLabel(int hidden);

}  // namespace ChangeDiff
}  // namespace tovik
