/*
 * Answers what the history pane shows and allows from a copy of the journal's changes, the id of
 * the pick and the id of the change being edited. reload swaps in a new copy and repairs the pick;
 * current turns the pick into a change, from which the status, the permissions and the diff
 * follow. Undo and save pass their outcome to undone and saved, which read the journal again, so a
 * write made on another thread ends the same way.
 */
#include "TovikKit/projects/ChangeHistory.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace tovik {

ChangeHistory::ChangeHistory(std::shared_ptr<EditJournal> edits) : m_edits(std::move(edits)) { reload(); }

void ChangeHistory::reload() {
  const uint64_t revision = m_edits->revision();
  // An empty m_readAt equals no revision, so the first read and the one after chatChanged go
  // through.
  if (m_readAt == revision) return;
  // Taken before the changes are read: a write that lands between the two leaves the older number
  // here, and the next reload reads again.
  m_readAt = revision;
  std::vector<RecordedChange> before = std::move(m_changes);
  m_changes = m_edits->changes();
  const bool listed = m_selected && std::ranges::any_of(m_changes, [&](const auto& c) { return c.id == *m_selected; });
  // A change recorded since the last read (the one just applied) is picked: the pane is
  // often made before the tool has written it.
  const bool arrived = !m_changes.empty() && !before.empty() &&
                       std::ranges::none_of(before, [&](const auto& c) { return c.id == m_changes.front().id; });
  // With B picked in [B, A], a new C gives [C, B, A] and moves the pick to C; undoing C gives [B,
  // A], where C is no longer listed, and B is picked. An empty list clears the pick.
  if (!listed || arrived) m_selected = m_changes.empty() ? std::nullopt : std::optional(m_changes.front().id);
}

void ChangeHistory::chatChanged() {
  m_editing.reset();
  m_message.clear();
  // Another chat can come in front without a new revision, so the old one is forgotten to force a
  // read.
  m_readAt.reset();
  reload();
}

std::optional<RecordedChange> ChangeHistory::current() const {
  if (m_selected) {
    for (const auto& change : m_changes) {
      if (change.id == *m_selected) return change;
    }
  }
  if (m_changes.empty()) return std::nullopt;
  return m_changes.front();
}

bool ChangeHistory::isNewest(const RecordedChange& change) const {
  return !m_changes.empty() && m_changes.front().id == change.id;
}

void ChangeHistory::select(const std::string& id) {
  m_selected = id;
  m_editing.reset();
  m_message.clear();
}

bool ChangeHistory::editingCurrent() const {
  const auto change = current();
  return change && m_editing == change->id;
}

std::string ChangeHistory::shownText(const RecordedChange& change) const {
  return m_editing == change.id ? m_draft : change.written;
}

EditPreview ChangeHistory::preview(const RecordedChange& change) const {
  EditPreview preview;
  preview.path = change.label;
  // No previous text means the file was created; an empty previous text means it was there but
  // empty. Both give an empty old side.
  preview.isNew = !change.previous.has_value();
  preview.oldText = change.previous.value_or("");
  preview.newText = shownText(change);
  preview.line = 1;
  return preview;
}

std::string ChangeHistory::shownKey() const {
  const auto change = current();
  if (!change) return "-";
  // The previous text of a change never changes; its id and the shown text tell it all.
  return change->id + '\0' + shownText(*change);
}

const ShownDiff& ChangeHistory::shown() const {
  const std::string key = shownKey();
  if (m_shownFor != key) {
    const auto change = current();
    if (change) {
      const EditPreview shown = preview(*change);
      m_shown = ChangeDiff::shown(shown, shown.newText, true);
    } else {
      m_shown = {};
    }
    m_shownFor = key;
  }
  return m_shown;
}

void ChangeHistory::setShown(const std::string& key, ShownDiff shown) {
  // A diff asked for at draft "a" comes too late once the draft is "ab": its key no longer matches
  // and it is dropped.
  if (key != shownKey()) return;
  m_shown = std::move(shown);
  m_shownFor = key;
}

std::string ChangeHistory::statusWord() const {
  const auto change = current();
  if (!change) return {};
  if (editingCurrent()) return "Editing";
  return change->previous ? "Changed" : "Created";
}

bool ChangeHistory::canEdit() const {
  const auto change = current();
  return change && m_edits->canRevise(change->id);
}

bool ChangeHistory::canUndo() const {
  const auto change = current();
  // undoLast takes no id, so undo is offered only when the change shown is at the front of the
  // list.
  return change && isNewest(*change);
}

bool ChangeHistory::canSave() const {
  const auto change = current();
  return change && editingCurrent() && m_draft != change->written;
}

std::string ChangeHistory::editTip() const {
  return canEdit() ? "Change this file yourself." : "This file has a newer change. Edit that one.";
}

std::string ChangeHistory::undoTip() const {
  return canUndo() ? "Put this file back as it was." : "Changes are undone newest first.";
}

void ChangeHistory::edit() {
  const auto change = current();
  if (!change) return;
  m_draft = change->written;
  m_message.clear();
  m_editing = change->id;
}

void ChangeHistory::save(ChangeDesk& desk) {
  const auto change = current();
  if (!change || !editingCurrent()) return;
  saved(m_edits->revise(change->id, m_draft), change->label, m_draft != change->written, desk);
}

void ChangeHistory::saved(const std::expected<std::string, ToolError>& outcome, const std::string& label,
                          bool differs, ChangeDesk& desk) {
  if (outcome) {
    m_message = *outcome;
    m_editing.reset();
    if (differs) desk.addNotice("You edited " + label + ".");
  } else {
    // m_editing is kept, so the editor stays open with the draft that was not written.
    m_message = outcome.error().message;
  }
  reload();
}

void ChangeHistory::undo(ChangeDesk& desk) { undone(m_edits->undoLast(), desk); }

void ChangeHistory::undone(const std::expected<std::string, ToolError>& outcome, ChangeDesk& desk) {
  m_message = outcome ? *outcome : outcome.error().message;
  desk.addNotice(m_message);
  m_editing.reset();
  reload();
}

std::string ChangeHistory::relativeDate(std::chrono::system_clock::time_point date,
                                        std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const double seconds = duration<double>(date - now).count();
  const double magnitude = std::fabs(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  double amount = seconds;
  // The largest unit that fits is taken, by elapsed time and not by calendar day: 23 hours back
  // stays in hours, 60 days back is about -8.57 weeks.
  if (magnitude >= 86400.0 * 7) {
    unit = UDAT_REL_UNIT_WEEK;
    amount = seconds / (86400.0 * 7);
  } else if (magnitude >= 86400.0) {
    unit = UDAT_REL_UNIT_DAY;
    amount = seconds / 86400.0;
  } else if (magnitude >= 3600.0) {
    unit = UDAT_REL_UNIT_HOUR;
    amount = seconds / 3600.0;
  } else if (magnitude >= 60.0) {
    unit = UDAT_REL_UNIT_MINUTE;
    amount = seconds / 60.0;
  }
  // Cuts toward zero, so only complete units count: 30 hours back is -1.25 days, then -1, worded
  // "yesterday".
  amount = std::trunc(amount);
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale("en_US"), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  // Under a minute the amount becomes 0 seconds, which ICU words as "now".
  if (unit == UDAT_REL_UNIT_SECOND && magnitude < 60.0) amount = 0;
  formatter.format(amount, unit, text, status);
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tovik
