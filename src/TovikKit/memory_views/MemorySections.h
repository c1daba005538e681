#pragma once
// MemorySections: the content of the settings window's memory pane, a thin view over
// MemorySectionsState. It redraws on every change of the session's memory state, of the
// account's sync and of its own flows, and presents the key sheets and the forget alert the
// state asks for.
//
// Use (the shell):
//   settingsWindow->setSection(SettingsWindow::Slot::memory,
//                              new MemorySections(session, accountMemory, clipboard, openYourMemory));
//
// Main thread only. The session, the account memory and the clipboard must outlive it.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "TovikKit/memory_views/MemorySectionsState.h"

class QDialog;
class QMessageBox;
class QVBoxLayout;

namespace tovik {

class BriefClipboard;

class MemorySections : public QWidget {
  Q_OBJECT

 public:
  MemorySections(Session& session, AccountMemory& account, BriefClipboard& clipboard,
                 std::function<void()> openYourMemory, QWidget* parent = nullptr);
  ~MemorySections() override;

  MemorySectionsState& state() { return *m_state; }
  // The sheet or alert up now; null when none.
  QDialog* sheet() const { return m_sheet; }

 private:
  void scheduleRedraw();
  void redraw();
  void present();
  QWidget* section(const QString& title, const QString& footer, QVBoxLayout** rows);

  Session& m_session;
  AccountMemory& m_account;
  BriefClipboard& m_clipboard;
  std::unique_ptr<MemorySectionsState> m_state;
  bool m_redrawQueued = false;
  QVBoxLayout* m_layout;
  QPointer<QWidget> m_content;
  QPointer<QDialog> m_sheet;
  // Which flag the sheet up now stands for, so a sheet is made once per opening.
  int m_sheetKind = 0;
};

}  // namespace tovik
