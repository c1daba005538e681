/*
 * Holds the user's version of a proposed change beside the constant preview, and derives the
 * pane's texts, its diff and whether applying is possible from the two. The diff is cached with
 * the text it was made from, so an edit outdates it without a reset. Decisions go out through the
 * ChangeDesk passed in and change nothing here.
 */
#include "TovikKit/projects/ChangeReview.h"

#include <filesystem>

namespace tovik {

// m_newText copies from m_preview, not from the moved-from parameter, which relies on m_preview
// being declared first.
ChangeReview::ChangeReview(EditPreview preview, bool startEditing)
    : m_preview(std::move(preview)), m_newText(m_preview.newText), m_editing(startEditing) {}

const ShownDiff& ChangeReview::shown() const {
  if (!shownIsCurrent()) {
    m_shown = ChangeDiff::shown(m_preview, m_newText, false);
    m_shownFor = m_newText;
  }
  return m_shown;
}

void ChangeReview::setShown(const std::string& text, ShownDiff shown) {
  // A late result for an older text is dropped.
  if (text != m_newText) return;
  m_shown = std::move(shown);
  m_shownFor = text;
}

std::string ChangeReview::applyTitle() const { return changedByUser() ? "Apply My Version" : "Apply"; }

// Measured against the old text, not the proposal: a user who edits the proposal back to the old
// lines has nothing to apply.
bool ChangeReview::canApply() const { return m_preview.isNew || m_newText != m_preview.oldText; }

std::string ChangeReview::headline(const std::string& name) const {
  return name + (m_preview.isNew ? " wants to create this file" : " wants to change this file");
}

std::string ChangeReview::fileName() const { return std::filesystem::path(m_preview.path).filename().string(); }

std::string ChangeReview::location() const { return m_preview.project + "/" + m_preview.path; }

std::string ChangeReview::lineChip() const {
  return m_preview.isNew ? std::string() : "Line " + std::to_string(m_preview.line);
}

std::string ChangeReview::hint() const {
  return m_preview.isNew ? "Edit the new file here. The view above follows as you type."
                         : "Edit the new lines here; changed lines are tinted green. The view above follows as you type.";
}

std::string ChangeReview::reasonPlaceholder(const std::string& name) {
  return "Not right? Say why, and " + name + " will try again (optional)";
}

void ChangeReview::apply(ChangeDesk& desk) const {
  if (canApply()) desk.applyEdit(m_newText);
}

void ChangeReview::reject(ChangeDesk& desk) const { desk.rejectEdit(m_reason); }

bool ChangeReview::submitReason(ChangeDesk& desk) const {
  if (m_reason.empty()) return false;
  desk.rejectEdit(m_reason);
  return true;
}

}  // namespace tovik
