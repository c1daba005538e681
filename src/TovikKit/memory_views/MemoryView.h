#pragma once
// MemoryView: the content of the memory window. It shows the sign-in view while an account
// exists and nobody is signed in; else the open memory (header with assistant, section,
// search field and usage line, the list by day or by hits, the problem line); else the
// locked view, which words why the memory is closed and offers the ways to open it again.
// It hosts the editor and history sheets and the delete and start-new confirmations, and
// keeps files dropped on it. Everything it shows and does is MemoryWindowState's.
//
// Use (the shell): one for the run, inside the one memory window;
//   auto* view = new MemoryView(MemoryView::Parts{session, opening, access, clipboard, ...});
//
// Main thread only. The session, the opening, the gate and the clipboard must outlive it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "TovikKit/memory_views/MemoryWindowState.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QLabel;
class QVBoxLayout;

namespace tovik {

class BriefClipboard;
class EditorSheet;
class HistorySheet;
class Session;
class MemoryOpening;
class PrivateAccess;
class PreviewFolder;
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
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void scheduleRedraw();
  void redraw();
  QWidget* buildHeader();
  void fillAssistants();
  void redrawList();
  void redrawLocked();
  void follow();
  void confirm(const QString& title, const QString& message, const QString& button, std::function<void()> yes,
               std::function<void()> no);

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
  QWidget* m_problemLine;
  ToneLabel* m_problem;
  QVBoxLayout* m_lockedLayout;
  QPointer<QWidget> m_lockedContent;
  QPointer<QWidget> m_signedOut;
  QPointer<EditorSheet> m_editor;
  QPointer<HistorySheet> m_history;
  QPointer<QMessageBox> m_confirmation;
};

}  // namespace tovik
