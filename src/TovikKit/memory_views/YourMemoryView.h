#pragma once
// YourMemoryView: the small window in which the user recovers the account's memory with its
// code or starts fresh, or saves a new memory's code before it goes to the account. A thin
// view over YourMemoryState; it presents the start-fresh confirmation and the consent sheet.
//
// Use (the shell): made when the account's memory waits (or Session's openYourMemory is
// called), shown as a window over the chat panel; `done(recovered)` ends it.
//   new YourMemoryView(session, accountMemory, clipboard, [](bool recovered) { ... });
//
// Main thread only. The session, the account memory and the clipboard must outlive it.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "TovikKit/memory_views/YourMemoryState.h"

class QDialog;
class QVBoxLayout;

namespace tovik {

class BriefClipboard;

class YourMemoryView : public QWidget {
  Q_OBJECT

 public:
  // `offMain` runs the counts of what arrived (see YourMemoryState::Hooks).
  YourMemoryView(Session& session, AccountMemory& account, BriefClipboard& clipboard, std::function<void(bool)> done,
                 YourMemoryState::OffMain offMain = {}, QWidget* parent = nullptr);
  ~YourMemoryView() override;

  YourMemoryState& state() { return *m_state; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleRedraw();
  void redraw();
  void fitHeight();
  QWidget* page();

  std::unique_ptr<YourMemoryState> m_state;
  bool m_redrawQueued = false;
  QVBoxLayout* m_layout;
  QPointer<QWidget> m_content;
  QPointer<QDialog> m_dialog;
};

}  // namespace tovik
