#include "TovikKit/shell/ChatPanelWindow.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QSizeGrip>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace tovik {

namespace {

void call(const std::function<void()>& f) {
  if (f) f();
}

bool isActivity(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      return true;
    case QEvent::MouseMove:
      return static_cast<const QMouseEvent*>(event)->buttons() & Qt::LeftButton;
    default:
      return false;
  }
}

// Screen readers (and the program's end-to-end tests) see the panel as a window, not as a
// plain filler.
QAccessibleInterface* panelAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("tovik::ChatPanelWindow") && object && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

constexpr Qt::KeyboardModifiers kBlockingModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

ChatPanelWindow::ChatPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_self(std::make_shared<ChatPanelWindow*>(this)) {
  static const bool factoryInstalled = (QAccessible::installFactory(panelAccessible), true);
  (void)factoryInstalled;
  // The accessible name follows the title, which the shell sets to the assistant's name.
  setWindowTitle("Tovik");
  resize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Frameless, so the corner grip is how the panel is resized.
  auto* grip = new QSizeGrip(this);
  grip->setAccessibleName("Resize");
  grip->resize(grip->sizeHint());
  grip->raise();

  m_fade = new QPropertyAnimation(this, "windowOpacity", this);
  m_fade->setDuration(kFadeMilliseconds);
  m_frameSave = new QTimer(this);
  m_frameSave->setSingleShot(true);
  m_frameSave->setInterval(400);
  connect(m_frameSave, &QTimer::timeout, this, [this] {
    if (onFrameChange) onFrameChange(geometry());
  });

  // A monitor unplugged or a screen made smaller while the program runs would leave the panel
  // where nobody can reach it. Fitted once the screens have settled.
  m_screensChanged = new QTimer(this);
  m_screensChanged->setSingleShot(true);
  m_screensChanged->setInterval(0);
  connect(m_screensChanged, &QTimer::timeout, this, &ChatPanelWindow::keepOnScreen);
  for (QScreen* screen : QGuiApplication::screens()) followScreen(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    followScreen(screen);
    m_screensChanged->start();
  });
  connect(qApp, &QGuiApplication::screenRemoved, m_screensChanged, qOverload<>(&QTimer::start));

  // The native window is made when the panel first shows, not at launch (see event()).
  centreOnScreen();
}

void ChatPanelWindow::followScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, m_screensChanged, qOverload<>(&QTimer::start));
  connect(screen, &QScreen::availableGeometryChanged, m_screensChanged, qOverload<>(&QTimer::start));
}

void ChatPanelWindow::keepOnScreen() {
  const QRect frame = geometry();
  QRegion covered;
  const QScreen* best = nullptr;
  long long bestArea = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    covered += area;
    const QRect common = area.intersected(frame);
    const long long size = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
    if (size > bestArea) {
      best = screen;
      bestArea = size;
    }
  }
  // Across two screens that both are there, it stays where the user put it.
  if (covered.intersected(frame) == QRegion(frame)) return;
  if (!best) best = QGuiApplication::primaryScreen();
  if (!best) return;
  setGeometry(fitted(frame, best->availableGeometry()));
}

bool ChatPanelWindow::event(QEvent* event) {
  // Key, mouse and wheel events reach the native window once, before any child sees them.
  if (event->type() == QEvent::WinIdChange && windowHandle()) windowHandle()->installEventFilter(this);
  return QWidget::event(event);
}

ChatPanelWindow::~ChatPanelWindow() = default;

void ChatPanelWindow::setContent(QWidget* content) {
  if (m_content) m_content->deleteLater();
  m_content = content;
  if (!content) return;
  static_cast<QVBoxLayout*>(layout())->addWidget(content);
  for (auto* grip : findChildren<QSizeGrip*>(Qt::FindDirectChildrenOnly)) grip->raise();
}

void ChatPanelWindow::centreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(0, 0, kWidth, kHeight);
  frame.moveCenter(screen->availableGeometry().center());
  setGeometry(frame);
}

QRect ChatPanelWindow::fitted(const QRect& frame, const QRect& area) {
  QRect fit(frame.topLeft(), frame.size().boundedTo(area.size()));
  fit.moveLeft(std::clamp(fit.left(), area.left(), area.right() - fit.width() + 1));
  fit.moveTop(std::clamp(fit.top(), area.top(), area.bottom() - fit.height() + 1));
  return fit;
}

void ChatPanelWindow::restoreFrame(const QRect& frame) {
  if (!frame.isValid() || frame.width() < 200 || frame.height() < 200) return;
  // The screens may have changed since it was saved: it goes where most of it lies, fitted
  // whole onto that screen's free area.
  const QScreen* best = nullptr;
  long long bestArea = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(frame);
    const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  if (!best) return;
  setGeometry(fitted(frame, best->availableGeometry()));
}

void ChatPanelWindow::showActivated() {
  const bool fade = !isVisible() && !m_reduceMotion;
  setShowsWithoutActivating(false);
  m_fade->stop();
  setWindowOpacity(fade ? 0.0 : 1.0);
  show();
  raise();
  activateWindow();
  if (fade) {
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->start();
  }
}

void ChatPanelWindow::presentWithoutActivation() {
  m_fade->stop();
  setWindowOpacity(1.0);
  setShowsWithoutActivating(true);
  show();
  raise();
}

void ChatPanelWindow::setShowsWithoutActivating(bool on) {
  setAttribute(Qt::WA_ShowWithoutActivating, on);
  // The widget attribute reaches the native window only when it is made; the X11 window reads
  // this property at every map and then gives the window manager a user time of 0, so it
  // leaves the focus where it is.
  create();
  windowHandle()->setProperty("_q_showWithoutActivating", on);
}

void ChatPanelWindow::toggle() {
  if (isVisible()) {
    hide();
  } else {
    presentWithoutActivation();
  }
}

bool ChatPanelWindow::messageBoxIsEmpty() const {
  const QWidget* focus = focusWidget();
  if (!focus) return true;
  if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return line->text().isEmpty();
  if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return text->document()->isEmpty();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) {
    return plain->document()->isEmpty();
  }
  return true;
}

void ChatPanelWindow::setPressClock(HotKeyPress::Clock clock, HotKeyPress::Scheduler scheduler) {
  m_clock = std::move(clock);
  m_scheduler = std::move(scheduler);
}

bool ChatPanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != windowHandle() || m_delivering) return QWidget::eventFilter(watched, event);
  if (isActivity(event)) call(onActivity);
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && spaceKey(key)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool ChatPanelWindow::spaceKey(QKeyEvent* event) {
  const double now = m_clock();
  if (event->type() == QEvent::KeyPress) {
    const bool blocked = (event->modifiers() & kBlockingModifiers) || !messageBoxIsEmpty();
    const HeldKey::Action action = m_spaceKey.keyDown(event->isAutoRepeat(), !blocked, now);
    if (action == HeldKey::Action::passThrough) return false;
    m_spaceTracking = true;
    // Repeats while the key is held are swallowed; a fresh press is held back until the
    // release or the check decides.
    if (event->isAutoRepeat()) return true;
    m_heldBackKeyDown = std::make_unique<QKeyEvent>(
        QEvent::KeyPress, event->key(), event->modifiers(), event->nativeScanCode(),
        event->nativeVirtualKey(), event->nativeModifiers(), event->text(), false, event->count());
    std::weak_ptr<ChatPanelWindow*> weak = m_self;
    m_scheduler(HotKeyPress::kCheckDelay, [weak] {
      if (auto self = weak.lock()) (*self)->spaceCheck();
    });
    return true;
  }
  // Qt reports a held key as release/press pairs marked auto-repeat: not a release.
  if (event->isAutoRepeat()) return m_spaceTracking;
  m_spaceTracking = false;
  switch (m_spaceKey.keyUp(now)) {
    case HeldKey::Action::passThrough:
      return false;
    case HeldKey::Action::typeKey:
      deliverHeldBack();
      return false;
    case HeldKey::Action::stopTalking:
      m_heldBackKeyDown.reset();
      call(onTalkEnd);
      return true;
    default:
      m_heldBackKeyDown.reset();
      return true;
  }
}

void ChatPanelWindow::spaceCheck() {
  if (m_spaceKey.timerFired(m_clock()) == HeldKey::Action::startTalking) {
    m_heldBackKeyDown.reset();
    call(onTalkStart);
  }
}

void ChatPanelWindow::deliverHeldBack() {
  std::unique_ptr<QKeyEvent> held = std::move(m_heldBackKeyDown);
  if (!held || !windowHandle()) return;
  m_delivering = true;
  QCoreApplication::sendEvent(windowHandle(), held.get());
  m_delivering = false;
}

void ChatPanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) call(onVisibilityChange);
}

void ChatPanelWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) call(onVisibilityChange);
}

void ChatPanelWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (isVisible()) m_frameSave->start();
}

void ChatPanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto* grip : findChildren<QSizeGrip*>(Qt::FindDirectChildrenOnly)) {
    grip->move(width() - grip->width(), height() - grip->height());
  }
  if (isVisible()) m_frameSave->start();
}

}  // namespace tovik
