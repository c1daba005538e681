#pragma once
// ChatPanelWindow: the one floating chat panel. A frameless tool window that stays above
// other windows, built once at start-up and kept for the whole run (closing only hides it).
// Shown by the talk key or the tray it takes no focus (`presentWithoutActivation`); shown
// from a menu or a window it is activated and fades in (`showActivated`). It hosts the chat
// view (`setContent`) and turns a held space bar into talking while the message box is
// empty: a tap types one space on release, a hold of 0.3 s starts talking, the release ends
// it, and a release between 0.3 s and the check types nothing.
//
// Use (the shell): make it at launch step 9, then
//   panel->onTalkStart = [w] { if (auto c = w.lock()) c->voice().talkPressed(); };
//   panel->onTalkEnd = [w] { if (auto c = w.lock()) c->voice().talkReleased(); };
//   panel->onVisibilityChange = ...; panel->onActivity = ...;   // Part of the shell's handlers
//   panel->restoreFrame(savedRect);                 // the "TovikPanel" frame, if one was saved
//   panel->onFrameChange = [](QRect r) { ...save under "TovikPanel"... };
//   panel->setContent(chatView);
// `showPanel()` is `showActivated()`; `togglePanel()` is `toggle()`.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include <QKeyEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "TovikKit/shell/HotKeyPress.h"
#include "VoiceCore/HeldKey.h"

class QPropertyAnimation;
class QScreen;
class QTimer;

namespace tovik {

class ChatPanelWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 560;
  static constexpr int kFadeMilliseconds = 160;

  explicit ChatPanelWindow(QWidget* parent = nullptr);
  ~ChatPanelWindow() override;

  // Called when a held space bar becomes talking, and when that talking ends at release.
  std::function<void()> onTalkStart;
  std::function<void()> onTalkEnd;
  // Called after every show and hide.
  std::function<void()> onVisibilityChange;
  // Called for every mouse press, drag, key press and wheel turn the panel receives.
  std::function<void()> onActivity;
  // Called a moment after the user moved or resized the panel, with its new frame.
  std::function<void(QRect)> onFrameChange;

  // Puts `content` inside the panel, filling it; the panel takes ownership.
  void setContent(QWidget* content);
  QWidget* content() const { return m_content; }

  // Takes a frame saved by an earlier run, fitted (place and size) onto the free area of the
  // screen that holds most of it; ignored when it lies on no screen now.
  void restoreFrame(const QRect& frame);
  // `frame` made no larger than `area` and moved wholly inside it.
  static QRect fitted(const QRect& frame, const QRect& area);
  // Fits the panel onto the screen that holds most of it (the primary one when none does),
  // unless the screens there now hold it whole. Runs by itself when a screen goes, comes or
  // changes its free area while the program runs.
  void keepOnScreen();

  // Activates the app and brings the panel in front, fading in unless it is already visible
  // or `reduceMotion` is on.
  void showActivated();
  // Brings the panel in front without activating the app and without a fade.
  void presentWithoutActivation();
  // Hides a visible panel, else presents it without activation.
  void toggle();

  // True when nothing in the panel has focus, the focus is not a text field, or the focused
  // text field is empty.
  bool messageBoxIsEmpty() const;

  void setReduceMotion(bool on) { m_reduceMotion = on; }
  // Replaces the clock and scheduler of the space bar's press (tests use a fake clock).
  void setPressClock(HotKeyPress::Clock clock, HotKeyPress::Scheduler scheduler);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Returns true when the key event is taken (not delivered).
  bool spaceKey(QKeyEvent* event);
  void spaceCheck();
  void deliverHeldBack();
  void centreOnScreen();
  void followScreen(QScreen* screen);
  void setShowsWithoutActivating(bool on);

  QPointer<QWidget> m_content;
  QPropertyAnimation* m_fade = nullptr;
  QTimer* m_frameSave = nullptr;
  QTimer* m_screensChanged = nullptr;
  bool m_reduceMotion = false;
  bool m_delivering = false;

  HeldKey m_spaceKey{HotKeyPress::kThreshold};
  bool m_spaceTracking = false;
  std::unique_ptr<QKeyEvent> m_heldBackKeyDown;
  HotKeyPress::Clock m_clock = HotKeyPress::steadyClock();
  HotKeyPress::Scheduler m_scheduler = HotKeyPress::mainThreadScheduler();
  // Scheduled checks hold this weakly.
  std::shared_ptr<ChatPanelWindow*> m_self;
};

}  // namespace tovik
