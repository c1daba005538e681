#pragma once
// MemoryView: the content of the memory window. It shows the sign-in view while an account
// exists and nobody is signed in; else the open memory (header with assistant, section,
// search field and usage line, the list by day or by hits, the problem line); else the
// locked view, which words why the memory is closed and offers the ways to open it again.
// It hosts the editor and history sheets and the delete and start-new confirmations, and
// keeps files dropped on it (another program's drops read off the GUI thread by DropOffers).
// Everything it shows and does is MemoryWindowState's.
//
// Use (the shell): one for the run, inside the one memory window;
//   auto* view = new MemoryView(MemoryView::Parts{session, opening, access, clipboard, ...});
//
// Main thread only. The session, the opening, the gate and the clipboard must outlive it.

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/memory_views/MemoryWindowState.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QLabel;
class QMimeData;
class QVBoxLayout;

namespace tovik {

class BriefClipboard;
class DropOffers;
class EditorSheet;
class HistorySheet;
class Session;
class MemoryOpening;
class PrivateAccess;
class PreviewFolder;
class Memories;
class MemoryItemRow;
class ToneLabel;

class MemoryView : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    Session& session;
    MemoryOpening& opening;
    PrivateAccess& access;
    BriefClipboard& clipboard;  // copies of private words and earlier versions
    // The account's memory: whether it can be brought back, and doing so. Unset: never offered.
    std::function<bool()> canBringMemoryBackFromAccount;
    std::function<void()> bringMemoryBackFromAccount;
    // The folder panel of "Find it in another folder…"; unset: the desktop's folder dialog.
    // Optional: the program uses the desktop's folder dialog; tests choose for it.
    MemoryFolder::Panel folderPanel;
    // Where readable copies of kept files go (the shell's PreviewFolder); unset: a private
    // folder of the window's own, emptied when the window goes.
    std::function<std::optional<std::filesystem::path>()> previewFolder;
    // Makes the copies of kept files that rows show (as the chat's). Optional: unset, as in the
    // program, each is made on a thread of its own from the open memory into the preview
    // folder; tests hold copies back through it.
    ShownFile::KeptCopy keptCopy;
  };

  explicit MemoryView(Parts parts, QWidget* parent = nullptr);
  ~MemoryView() override;

  MemoryWindowState& state() { return *m_state; }
  // The sheets and confirmations up now (null when none).
  EditorSheet* editor() const { return m_editor; }
  HistorySheet* history() const { return m_history; }
  QMessageBox* confirmation() const { return m_confirmation; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void scheduleRedraw();
  void redraw();
  QWidget* buildHeader();
  void fillAssistants();
  void redrawList();
  // Places the next entries of the list, building at most a few new rows, and asks for the
  // next turn while the list wants more.
  void grow();
  void scheduleGrow();
  // Moves the keyboard from a row to the one `by` rows away, building it when it is not yet.
  void step(MemoryItemRow* from, int by);
  bool wantsMore() const;
  // Removes the list's rows that were not placed again.
  void dropSpareRows();
  // How the rows drawn now ask for their files' copies; none while no copy can be made.
  ShownFile::KeptCopy rowCopies();
  void redrawLocked();
  void follow();
  void confirm(const QString& title, const QString& message, const QString& button, std::function<void()> yes,
               std::function<void()> no);
  // Keeps the local files a drop names; whether the memory took the drop.
  bool keepDropped(const QMimeData& mime);

  Parts m_parts;
  // The window's own preview folder, when it was handed none.
  std::shared_ptr<PreviewFolder> m_previews;
  std::unique_ptr<MemoryWindowState> m_state;
  bool m_redrawQueued = false;

  QStackedLayout* m_stack;
  QWidget* m_signedOutPage;
  QWidget* m_openPage;
  QWidget* m_lockedPage;
  QComboBox* m_assistant;
  QComboBox* m_section;
  QLineEdit* m_search;
  ToneLabel* m_usage;
  QScrollArea* m_list;
  // The list: only the rows in view and a screenful more are built, more as it is scrolled,
  // a few in each turn of the event loop; a memory's hundreds of rows built at once would
  // hold up the window for a second. A row whose item and look did not change is kept when
  // the list is drawn again, so the list stays where it was scrolled to.
  using Entry = std::variant<std::string, MemoryItem>;  // a day's heading or an item
  struct BuiltRow {
    MemoryItemRow* widget;
    MemoryWindowState::Row row;
    std::vector<MemoryWindowState::MenuEntry> menu;
  };
  std::vector<Entry> m_entries;
  size_t m_placed = 0;
  // Placed without waiting for the list's size to be known.
  size_t m_wanted = 0;
  bool m_growQueued = false;
  QWidget* m_rows = nullptr;  // the list's content while it lists items
  QVBoxLayout* m_rowsColumn = nullptr;
  std::map<std::string, QWidget*> m_headings;
  std::map<std::string, QWidget*> m_spareHeadings;
  std::map<std::string, BuiltRow> m_placedRows;
  std::map<std::string, BuiltRow> m_spareRows;
  // The item whose row had the keyboard when the list was drawn again.
  std::string m_keyboardOn;
  // The last control placed in the keyboard's order: rows kept from before take their place
  // in it again, after the search field.
  QPointer<QWidget> m_lastInOrder;
  std::shared_ptr<Memories> m_listMemories;
  std::optional<std::filesystem::path> m_listPreviews;
  QWidget* m_problemLine;
  // Names the notes whose files do not open.
  QWidget* m_unreadableLine;
  ToneLabel* m_unreadable;
  ToneLabel* m_problem;
  QVBoxLayout* m_lockedLayout;
  QPointer<QWidget> m_lockedContent;
  // What the locked page's controls were built for: they are built again only when that
  // changes, so the keyboard focus and a screen reader's place stay on them across redraws.
  std::string m_lockedFor;
  QPointer<QLineEdit> m_keyField;
  QPointer<QWidget> m_signedOut;
  QPointer<EditorSheet> m_editor;
  QPointer<HistorySheet> m_history;
  QPointer<QMessageBox> m_confirmation;
  DropOffers* m_drops = nullptr;
  // The last problem said to screen readers, by the state's count.
  uint64_t m_problemSaid = 0;
};

}  // namespace tovik
