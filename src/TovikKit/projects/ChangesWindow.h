#pragma once
// ChangesWindow: the "Changes" window. While a change waits in the chat in front it shows
// its review; otherwise the history of that chat's applied changes. It follows the session:
// another chat in front, a change arriving or settled, new transcript rows.
//
// For the shell:
//   auto window = new ChangesWindow(session, journal);      // once, kept for the run
//   window->openReview();    // a change arrived while the app is in front, the review
//                            // bar's button, or a click on the change notification
//   window->openHistory();   // the menu: the same window (the review when one waits)
//   ChangeAlerts alerts(session, *window, notifier, [] { return appIsActive; });
//   session.onEditPending = [&] { alerts.editPending(); };
//   session.onEditSettled = [&] { alerts.editSettled(); };
//   notifier.onOpen = [&] { alerts.notificationClicked(); };
// Closing the window decides nothing: the change keeps waiting in its chat.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "BuiltinTools/EditJournal.h"
#include "TovikKit/projects/ChangeDesk.h"
#include "TovikKit/projects/ChangeNotifier.h"
#include "TovikKit/session/ProposalSummary.h"

namespace tovik {

class ChangeHistoryPane;
class ChangeReviewPane;
class ChatRun;
class Session;

// ChangeDesk over the Session: the chat in front, its waiting change, the decisions and
// the notices.
class SessionChangeDesk final : public ChangeDesk {
 public:
  explicit SessionChangeDesk(Session& session) : m_session(session) {}
  std::optional<EditPreview> pendingEdit() override;
  std::string assistantName() override;
  void applyEdit(const std::string& newText) override;
  void rejectEdit(const std::string& reason) override;
  void addNotice(const std::string& text) override;

 private:
  Session& m_session;
};

class ChangesWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 640;
  static constexpr int kMinimumHeight = 480;

  // Requires: `session` outlives the window; `edits` is set.
  ChangesWindow(Session& session, std::shared_ptr<EditJournal> edits, QWidget* parent = nullptr);
  ~ChangesWindow() override;

  // Shows, raises and activates the window (the review when a change waits). A hidden window
  // comes up placed by `placed` within the screen's available area, clear of `avoid`.
  void openReview();
  void openHistory();

  // The frame to keep clear of when the window comes up (the chat panel's), or an empty one.
  std::function<QRect()> avoid = [] { return QRect(); };

  // Where a frame of `size` goes within `area`: beside `avoid` (right, left, below, above)
  // where it fits whole, else centred; never larger than `area`.
  static QRect placed(QSize size, const QRect& avoid, const QRect& area);

  // Called whenever the waiting change of the chat in front goes away. Does nothing by default.
  std::function<void()> close = [] {};

  // What is shown now (for the shell and tests).
  ChangeReviewPane* reviewPane() const { return m_review; }
  ChangeHistoryPane* historyPane() const { return m_history; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Escape the panes leave alone (no change waits, no edit open) closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void follow();
  void refresh();
  void applySkin();
  void place();
  // The transcript changed while the window was hidden.
  bool m_transcriptMissed = false;

  Session& m_session;
  const std::shared_ptr<EditJournal> m_edits;
  SessionChangeDesk m_desk;
  QPointer<ChatRun> m_front;
  std::optional<EditPreview> m_shownPreview;
  QPointer<ChangeReviewPane> m_review;
  QPointer<ChangeHistoryPane> m_history;
  std::vector<QMetaObject::Connection> m_frontConnections;
};

// What the shell does when a change starts waiting or is settled: opens the window when the
// app is in front, else posts the change notification; withdraws it when the change is
// settled or the window opens.
class ChangeAlerts {
 public:
  // Requires: all three outlive the alerts.
  ChangeAlerts(Session& session, ChangesWindow& window, ChangeNotifier& notifier, std::function<bool()> appIsActive);

  void editPending();
  void editSettled();
  void notificationClicked();

 private:
  Session& m_session;
  ChangesWindow& m_window;
  ChangeNotifier& m_notifier;
  const std::function<bool()> m_appIsActive;
  // The notification waits for the counts of a large proposal, compared off the main thread.
  ProposalSummary m_summary;
  bool m_posting = false;

  void post();
};

}  // namespace tovik
