#pragma once
// ChangeReview: the state of the review pane for one waiting change: the new lines as the
// user has them, whether the editor is shown, the reason for a refusal, and everything the
// pane shows that follows from them. A new waiting change gets a new ChangeReview.
// Main thread only (it is a plain value; the decisions call into the desk).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BuiltinTools/EditPreview.h"
#include "TovikKit/projects/ChangeDesk.h"
#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class ChangeReview {
 public:
  ChangeReview(EditPreview preview, bool startEditing);

  const EditPreview& preview() const { return m_preview; }

  const std::string& newText() const { return m_newText; }
  void setNewText(std::string text) { m_newText = std::move(text); }
  bool editing() const { return m_editing; }
  // "Edit Before Applying" / "Done Editing"; the edited text is kept either way.
  void toggleEditing() { m_editing = !m_editing; }
  const std::string& reason() const { return m_reason; }
  void setReason(std::string reason) { m_reason = std::move(reason); }

  // The diff of the user's text: computed once per text (here when not yet given by
  // `setShown`), so rows, counts and tints come from one comparison.
  const ShownDiff& shown() const;
  // Whether `shown` is already of the current text.
  bool shownIsCurrent() const { return m_shownFor && *m_shownFor == m_newText; }
  // A diff computed elsewhere (off the main thread) for `text`; kept only while it is the
  // current text.
  void setShown(const std::string& text, ShownDiff shown);
  std::vector<DiffRow> rows() const { return shown().rows; }
  ChangeCounts counts() const { return shown().counts; }
  std::set<int> highlighted() const { return shown().highlighted; }

  // The user's text differs from the proposal ("Undo My Edits", "You changed the proposal.").
  bool changedByUser() const { return m_newText != m_preview.newText; }
  void undoMyEdits() { m_newText = m_preview.newText; }
  // "Apply" or "Apply My Version".
  std::string applyTitle() const;
  // False when applying would change nothing in an existing file.
  bool canApply() const;

  // Header and hint texts.
  std::string headline(const std::string& name) const;
  std::string fileName() const;
  std::string location() const;
  // "Line 12"; empty for a new file.
  std::string lineChip() const;
  std::string hint() const;
  static std::string reasonPlaceholder(const std::string& name);

  // The decisions. `submitReason` (Return in the reason field) rejects only with a reason;
  // the "Reject" button rejects with whatever the field holds.
  void apply(ChangeDesk& desk) const;
  void reject(ChangeDesk& desk) const;
  bool submitReason(ChangeDesk& desk) const;

 private:
  const EditPreview m_preview;
  std::string m_newText;
  mutable ShownDiff m_shown;
  mutable std::optional<std::string> m_shownFor;  // the text m_shown is of
  bool m_editing;
  std::string m_reason;
};

}  // namespace tovik
