#pragma once
// ChangeHistory: the state of the history pane of the Changes window: the recorded changes
// of the chat in front as last read from the edit journal, the picked change, the outcome
// sentence, and the change open in the editor with its draft. Undo and hand edits go
// through the journal; each undo and each save that wrote the file is told in the chat.
// Main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BuiltinTools/EditJournal.h"
#include "TovikKit/projects/ChangeDesk.h"
#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class ChangeHistory {
 public:
  // Requires: `edits` is set. Reads the journal once.
  explicit ChangeHistory(std::shared_ptr<EditJournal> edits);

  // Reads the journal's changes for its owner when the journal changed since the last read
  // (it may hold megabytes: the transcript changes at every streamed piece); keeps the pick
  // while it is still listed, else picks the newest.
  void reload();
  // The chat in front changed: closes the editor, clears the sentence, reads again.
  void chatChanged();

  const std::vector<RecordedChange>& changes() const { return m_changes; }
  // The picked change, else the newest; none when there are none.
  std::optional<RecordedChange> current() const;
  bool isNewest(const RecordedChange& change) const;
  // A row pressed: picks it, closes the editor (dropping the edit) and clears the sentence.
  void select(const std::string& id);

  const std::string& message() const { return m_message; }
  const std::string& draft() const { return m_draft; }
  void setDraft(std::string draft) { m_draft = std::move(draft); }
  // The current change is open in the editor.
  bool editingCurrent() const;

  // Of the current change: the whole-file diff of the text before it against the shown
  // text (the draft while editing), its counts, the new lines to tint, the status word.
  EditPreview preview(const RecordedChange& change) const;
  // The current change's diff, computed once per change and shown text (here when not yet
  // given by `setShown`); empty when there is no change.
  const ShownDiff& shown() const;
  // What `shown` is of: the change's id and the shown text.
  std::string shownKey() const;
  bool shownIsCurrent() const { return m_shownFor == shownKey(); }
  // A diff computed elsewhere for `key`; kept only while it is still current.
  void setShown(const std::string& key, ShownDiff shown);
  std::vector<DiffRow> rows() const { return shown().rows; }
  ChangeCounts counts() const { return shown().counts; }
  std::set<int> highlighted() const { return shown().highlighted; }
  std::string statusWord() const;

  bool canEdit() const;
  bool canUndo() const;
  bool canSave() const;
  std::string editTip() const;
  std::string undoTip() const;

  void edit();
  void cancel() { m_editing.reset(); }
  // Writes the draft through the journal. The chat hears "You edited <label>." only when
  // the file was really written.
  void save(ChangeDesk& desk);
  // The outcome of a save made on another thread (EditJournal::revise of the current change's
  // draft): `label` is the change's, `differs` whether the draft differed from its text.
  void saved(const std::expected<std::string, ToolError>& outcome, const std::string& label, bool differs,
             ChangeDesk& desk);
  void undo(ChangeDesk& desk);
  // The journal, for an undo made on another thread (EditJournal::undoLast); its outcome
  // is given back to `undone` here.
  std::shared_ptr<EditJournal> journal() const { return m_edits; }
  void undone(const std::expected<std::string, ToolError>& outcome, ChangeDesk& desk);

  // "2 minutes ago", "yesterday"...
  static std::string relativeDate(std::chrono::system_clock::time_point date,
                                  std::chrono::system_clock::time_point now);

 private:
  std::string shownText(const RecordedChange& change) const;

  const std::shared_ptr<EditJournal> m_edits;
  std::vector<RecordedChange> m_changes;
  std::optional<uint64_t> m_readAt;  // the journal's revision m_changes was read at
  std::optional<std::string> m_selected;
  std::string m_message;
  std::optional<std::string> m_editing;
  std::string m_draft;
  mutable ShownDiff m_shown;
  mutable std::string m_shownFor;  // shownKey() of m_shown; empty: none yet
};

}  // namespace tovik
