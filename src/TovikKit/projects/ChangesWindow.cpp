/*
 * Shows either the review of the front chat's waiting change or the history of its applied ones,
 * and decides how a new change is announced. Session signals lead to follow, which ties the window
 * to the chat in front, and then to refresh, which swaps the panes when the waiting change differs
 * from the one shown. The panes act through SessionChangeDesk, which passes their decisions to the
 * Session. ChangeAlerts stands beside the window: it opens it when the app is active, and
 * otherwise posts a notification as soon as the counts are ready.
 */
#include "TovikKit/projects/ChangesWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeNotice.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"

namespace tovik {

// Read from the session on each call, so the desk follows a switch of the front chat without being
// told.
std::optional<EditPreview> SessionChangeDesk::pendingEdit() { return m_session.front().pendingEdit; }

std::string SessionChangeDesk::assistantName() {
  return AssistantProfile::cleanName(m_session.settings().activeAssistant().name);
}

void SessionChangeDesk::applyEdit(const std::string& newText) { m_session.applyEdit(newText); }

void SessionChangeDesk::rejectEdit(const std::string& reason) { m_session.rejectEdit(reason); }

void SessionChangeDesk::addNotice(const std::string& text) { m_session.addNotice(text); }

ChangesWindow::ChangesWindow(Session& session, std::shared_ptr<EditJournal> edits, QWidget* parent)
    // Floating, as the chat panel is: raised last, it is not hidden under the panel.
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_session(session), m_edits(std::move(edits)), m_desk(session) {
  setWindowTitle("Changes");
  setAccessibleName("Changes");
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(820, 600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  connect(&m_session, &Session::settingsChanged, this, [this] {
    applySkin();
    follow();
  });
  // The chat in front is made anew when the memory opens or closes.
  connect(&m_session, &Session::memoryRevisionChanged, this, [this] { follow(); });
  applySkin();
  // The window is still hidden here, so this builds a review if a change waits, but no history.
  follow();
}

ChangesWindow::~ChangesWindow() = default;

void ChangesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // On a first showing with no change waiting there is no pane yet. Qt already reports the window
  // as visible inside showEvent, so refresh now makes the history.
  if (!m_review && !m_history) {
    refresh();  // a new history reads the journal itself
  } else if (m_transcriptMissed && m_history) {
    m_history->transcriptChanged();
  }
  // Cleared in each case: a review does not show the journal, and a history made later reads it
  // afresh.
  m_transcriptMissed = false;
}

void ChangesWindow::applySkin() {
  const AppSettings& settings = m_session.settings();
  Skinned::apply(this, SkinCatalog::skin(settings.skin, settings.customSkin));
}

void ChangesWindow::follow() {
  ChatRun* front = &m_session.front();
  // m_front is a QPointer and turns null when its chat is destroyed, so a new chat at the same
  // address is still noticed and connected.
  if (front != m_front) {
    // Otherwise the chat left behind would go on refreshing this window from the background.
    for (const auto& connection : m_frontConnections) disconnect(connection);
    m_frontConnections.clear();
    const bool switched = !m_front.isNull();
    m_front = front;
    m_frontConnections.push_back(connect(front, &ChatRun::pendingApprovalChanged, this, [this] { refresh(); }));
    m_frontConnections.push_back(connect(front, &ChatRun::itemsChanged, this, [this] {
      // A hidden window reads the journal again only once it is shown.
      if (!isVisible()) {
        m_transcriptMissed = true;
        return;
      }
      if (m_history) m_history->transcriptChanged();
    }));
    if (switched && m_history) m_history->chatChanged();
  }
  // Runs for an unchanged chat too, since its waiting change may be another; refresh returns early
  // when nothing differs.
  refresh();
}

namespace {

// The pane's first control Tab reaches, or the pane.
void takeKeyboard(QWidget* pane) {
  if (!pane) return;
  // The focus chain is a ring through the whole window, so widgets outside the pane are skipped
  // and the walk ends on coming back to the pane. isVisibleTo asks whether a control would show
  // along with the pane, which also works while the window is hidden.
  for (QWidget* w = pane->nextInFocusChain(); w && w != pane; w = w->nextInFocusChain()) {
    if (pane->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(pane)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  pane->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void ChangesWindow::refresh() {
  const std::optional<EditPreview> preview = m_desk.pendingEdit();
  // Equal previews are not enough to stop here: at the start both are empty, yet a history may
  // still have to be made.
  if (preview == m_shownPreview && (m_review || m_history)) return;
  // Worked out before m_shownPreview is overwritten on the next line.
  const bool wentAway = m_shownPreview && !preview;
  m_shownPreview = preview;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // A pane put in place of the one that had the keyboard takes it: a decision made from the
  // keyboard (Escape rejects) leaves it in the window.
  const QWidget* focused = QApplication::focusWidget();
  // Noted before the old pane is hidden, because hiding it moves the focus. An active window with
  // no focused widget counts as having the keyboard.
  const bool hadKeyboard = isActiveWindow() && (!focused || focused == this || isAncestorOf(focused));
  // A review is replaced, not updated, so edits and a reason typed for one change cannot carry
  // over to the next.
  if (m_review) {
    m_review->hide();
    // The call may come from inside one of the pane's own handlers, by way of the desk, so
    // deletion waits for the event loop.
    m_review->deleteLater();
    m_review = nullptr;
  }
  if (preview) {
    if (m_history) {
      m_history->hide();
      m_history->deleteLater();
      m_history = nullptr;
    }
    m_review = new ChangeReviewPane(*preview, false, m_desk, this);
    layout->addWidget(m_review);
    m_review->show();
  } else if (!m_history && isVisible()) {
    // Made when the window is first shown: a window made at launch and never opened keeps no
    // editor, list or diff view.
    m_history = new ChangeHistoryPane(m_edits, m_desk, this);
    layout->addWidget(m_history);
    m_history->show();
  }
  QWidget* pane = m_review ? static_cast<QWidget*>(m_review) : m_history;
  if (hadKeyboard && pane && !pane->isAncestorOf(QApplication::focusWidget())) takeKeyboard(pane);
  // Comes last, when the panes are settled, as the callback may do anything to the window. It runs
  // when a change gives way to none, not when another change takes its place.
  if (wentAway && close) close();
}

void ChangesWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !m_review) {
    // Qualified because the member `close`, a std::function, hides QWidget::close; the plain name
    // would run the shell's callback.
    QWidget::close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChangesWindow::openReview() {
  follow();
  // Only a hidden window is placed; a visible one stays where the user has put it.
  if (!isVisible()) place();
  show();
  raise();
  activateWindow();
}

void ChangesWindow::openHistory() { openReview(); }

QRect ChangesWindow::placed(QSize size, const QRect& avoid, const QRect& area) {
  constexpr int kGap = 12;
  // Cut to the area first: a larger size would put the upper limit in `within` below the lower
  // one, which std::clamp does not allow.
  const QSize fitted = size.boundedTo(area.size());
  const auto within = [&](int x, int y) {
    // QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 999, a frame 800
    // wide may start anywhere from 0 to 200.
    return QRect(std::clamp(x, area.left(), area.right() + 1 - fitted.width()),
                 std::clamp(y, area.top(), area.bottom() + 1 - fitted.height()), fitted.width(), fitted.height());
  };
  const QRect centred = within(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2);
  if (avoid.isEmpty() || !avoid.intersects(area)) return centred;
  const int middleX = avoid.center().x() - fitted.width() / 2;
  const int middleY = avoid.center().y() - fitted.height() / 2;
  // Each try is pushed back inside the area, so one without room ends up overlapping `avoid` and
  // is passed over. With an area 1000 wide, `avoid` from 600 to 999 and a frame 500 wide, the
  // right side wants 1012, is clamped to 500 and overlaps; the left side starts at 600 - 12 - 500
  // = 88, ends at 587 and is taken.
  const QRect tries[] = {
      within(avoid.right() + 1 + kGap, middleY),
      within(avoid.left() - kGap - fitted.width(), middleY),
      within(middleX, avoid.bottom() + 1 + kGap),
      within(middleX, avoid.top() - kGap - fitted.height()),
  };
  for (const QRect& frame : tries) {
    if (!frame.intersects(avoid)) return frame;
  }
  return centred;
}

void ChangesWindow::place() {
  const QRect panel = avoid ? avoid() : QRect();
  QScreen* screen = panel.isEmpty() ? nullptr : QGuiApplication::screenAt(panel.center());
  // Also the fallback when the panel's centre lies on no screen.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame's margins are known once the window has been shown; a title bar's worth until then.
  const QMargins margins = isWindow() && testAttribute(Qt::WA_WState_Created) && frameGeometry() != geometry()
                               ? QMargins(geometry().left() - frameGeometry().left(),
                                          geometry().top() - frameGeometry().top(),
                                          frameGeometry().right() - geometry().right(),
                                          frameGeometry().bottom() - geometry().bottom())
                               : QMargins(0, 32, 0, 0);
  // The whole frame is placed, not just the contents: 820 x 600 with a 32 pixel title bar is
  // placed as 820 x 632, and the margins are taken off again for resize.
  const QRect frame = placed(size().grownBy(margins), panel, screen->availableGeometry());
  // The minimum size wins over the fit, so on a very small screen the window can be larger than
  // the frame worked out for it.
  resize(frame.size().shrunkBy(margins).expandedTo(minimumSize()));
  // For a top-level window move() sets the corner of the frame, so the margins are not added here.
  move(frame.topLeft());
}

ChangeAlerts::ChangeAlerts(Session& session, ChangesWindow& window, ChangeNotifier& notifier,
                           std::function<bool()> appIsActive)
    : m_session(session),
      m_window(window),
      m_notifier(notifier),
      m_appIsActive(std::move(appIsActive)),
      m_summary([this] { post(); }) {}

void ChangeAlerts::editPending() {
  const std::optional<EditPreview> preview = m_session.front().pendingEdit;
  if (!preview) return;
  // Without an m_appIsActive callback the app counts as not active and the change is notified.
  if (m_appIsActive && m_appIsActive()) {
    m_posting = false;
    m_notifier.withdraw();
    m_window.openReview();
    return;
  }
  // Marks a notification as owed. It stays set while the counts are being made, so the post that
  // m_summary runs later can finish the job.
  m_posting = true;
  post();
}

void ChangeAlerts::post() {
  // m_summary's callback can arrive after the change was settled or the window opened; the flag is
  // false by then and nothing is posted.
  if (!m_posting) return;
  const std::optional<EditPreview>& preview = m_session.front().pendingEdit;
  if (!preview) return;
  const auto summary = m_summary.of(*preview);
  if (!summary) return;  // posted when its counts land
  // Cleared once the counts are there, so a further callback does not post the same change twice.
  m_posting = false;
  m_notifier.post(ChangeNotice::title(AssistantProfile::cleanName(m_session.settings().activeAssistant().name)),
                  ChangeNotice::body(*preview, *summary));
}

void ChangeAlerts::editSettled() {
  m_posting = false;
  m_notifier.withdraw();
}

void ChangeAlerts::notificationClicked() {
  // Drops a notification still owed as well, so none appears after the window has opened.
  m_posting = false;
  m_notifier.withdraw();
  m_window.openReview();
}

}  // namespace tovik
