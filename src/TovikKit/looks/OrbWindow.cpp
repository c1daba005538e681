/*
 * Places, shapes and moves the orb's window, and turns mouse, drop and screen-reader input into
 * calls on the hooks. The window feeds hover, touch and peek state to OrbPresence, which OrbView
 * is built on. Placement is worked out in y-up coordinates and turned into the window system's
 * y-down ones through flipLine(). A finished drag hands over the origin to keep, and place() reads
 * the kept one back before the orb shows and after screen changes. Whether a compositor runs is
 * asked once, at construction, and decides between an input shape and a window mask.
 */
#include "TovikKit/looks/OrbWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "AssistantCore/Log.h"
#include "Storage/Preferences.h"
#include "TovikKit/looks/CaptureModel.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

constexpr double kMargin = OrbPlacement::kMargin;
constexpr const char* kNothingUsable = "Nothing in that can be kept. Drop files or pictures.";

// Null without an application object or on a platform other than X11; callers then skip their X
// requests.
xcb_connection_t* x11() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

// The y of the top of the first screen counts as the y-up origin's flip line.
double flipLine() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  // QRect::bottom() is the last row inside the screen, so + 1 gives the edge below it: 1080 for a
  // 1080-row screen at y 0.
  return primary ? primary->geometry().bottom() + 1 : 0;
}

}  // namespace

// The orb for assistive tools: a button named "Open Tovik" whose press opens the panel, and
// whose name also says what the orb shows (a question waiting, a reply done, a note).
class OrbAccessible : public QAccessibleWidget {
 public:
  explicit OrbAccessible(OrbWindow* orb) : QAccessibleWidget(orb, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return OrbWindow::spokenName(static_cast<OrbWindow*>(widget())->presence().attention());
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Goes straight to click(), so a press from an assistive tool needs no pointer position and
    // skips the disc test.
    if (name == pressAction()) static_cast<OrbWindow*>(widget())->click();
  }
};

namespace {
QAccessibleInterface* orbAccessible(const QString&, QObject* object) {
  // Null for other objects leaves them to Qt's remaining accessibility factories.
  if (auto* orb = qobject_cast<OrbWindow*>(object)) return new OrbAccessible(orb);
  return nullptr;
}
}  // namespace

bool OrbWindow::compositorRunning() {
  xcb_connection_t* connection = x11();
  if (!connection) return true;  // Wayland and off-screen platforms composite
  const QByteArray name = "_NET_WM_CM_S0";  // the default screen of the connection
  // The 1 asks for the atom only if it exists already. No such atom means that nobody has named
  // the selection, so no compositor owns it.
  const auto cookie = xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData());
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  // xcb replies are allocated with malloc and belong to the caller, hence free() here and for the
  // owner below.
  free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool running = owner && owner->owner != XCB_WINDOW_NONE;
  free(owner);
  return running;
}

OrbWindow::OrbWindow(Preferences& defaults, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint),
      m_defaults(defaults),
      m_hooks(std::move(hooks)),
      m_now([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }),
      m_translucent(compositorRunning()) {
  // The factory is global to the program, so the static installs it once however many windows are
  // made.
  static const bool installed = [] {
    QAccessible::installFactory(orbAccessible);
    return true;
  }();
  (void)installed;
  m_presence = new OrbPresence(m_now(), this);
  m_view = new OrbView(*m_presence, this);
  m_view->setComposited(m_translucent);
  setFixedSize(OrbView::kFrame, OrbView::kFrame);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground, m_translucent);
  setAcceptDrops(true);
  // Reports the outcome of a drop that DropOffers read itself. The result of take() can be dropped
  // here because take() tells the user about a failure on its own.
  m_drops = new DropOffers(this, static_cast<uint64_t>(CaptureModel::kSizeLimit), [this](const DropOffers::Outcome& dropped) {
    if (!dropped) {
      say(QString::fromLatin1(dropped.error() == platform::DragFailure::refused ? kNothingUsable
                                                                                : DropOffers::sentence(dropped.error())));
      return;
    }
    take(**dropped);
  });
  setMouseTracking(true);
  setToolTip(QStringLiteral("Open Tovik"));
  setAccessibleName(QStringLiteral("Open Tovik"));
  setWindowTitle(QStringLiteral("Tovik"));
  // A screen gone or changed while the orb shows: it goes back to its kept place, or, while that
  // is on no screen, where a new orb goes; the kept place stays for the screen's return.
  auto* screensChanged = new QTimer(this);
  screensChanged->setSingleShot(true);
  // With a zero interval the timer fires once the event loop is reached again. One change often
  // raises several signals, and each start() restarts the timer, so place() runs once, after them.
  screensChanged->setInterval(0);
  connect(screensChanged, &QTimer::timeout, this, [this] {
    if (isVisible()) place();
  });
  const auto followScreen = [screensChanged](QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, screensChanged, qOverload<>(&QTimer::start));
    connect(screen, &QScreen::availableGeometryChanged, screensChanged, qOverload<>(&QTimer::start));
  };
  for (QScreen* screen : QGuiApplication::screens()) followScreen(screen);
  // Screens plugged in later need the same connections as those present at construction.
  connect(qApp, &QGuiApplication::screenAdded, this, [followScreen, screensChanged](QScreen* screen) {
    followScreen(screen);
    screensChanged->start();
  });
  connect(qApp, &QGuiApplication::screenRemoved, screensChanged, qOverload<>(&QTimer::start));
  connect(m_view, &OrbView::wordChanged, this, &OrbWindow::reshape);
  // A screen reader is told when what the orb says changes.
  connect(m_presence, &OrbPresence::changed, this, [this] {
    const QString name = spokenName(m_presence->attention());
    // m_spoken starts empty, so the first change is announced even when the name is the bare "Open
    // Tovik"; after that, equal names stay silent.
    if (name == m_spoken) return;
    m_spoken = name;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  });
}

QString OrbWindow::spokenName(const std::optional<OrbAttention>& attention) {
  QString name = QStringLiteral("Open Tovik");
  if (!attention) return name;
  switch (attention->kind) {
    case OrbAttention::Kind::question: return name + QStringLiteral(". A question waits for your answer.");
    case OrbAttention::Kind::done: return name + QStringLiteral(". A reply is ready.");
    case OrbAttention::Kind::note:
    case OrbAttention::Kind::label: return name + QStringLiteral(". ") + QString::fromStdString(attention->text);
  }
  return name;
}

void OrbWindow::setClock(std::function<double()> now) {
  // Copied before the move below, which leaves `now` unspecified.
  m_now = now;
  m_view->setClock(std::move(now), [] { return 12; });
}

// A y-up rectangle is anchored at its bottom edge, so the height is subtracted too. With a flip
// line of 1080, y 100 and height 64 give 1080 - 164 = 916; toScreen() turns that back into 1080 -
// 916 - 64 = 100.
Rect OrbWindow::fromScreen(const QRect& r) {
  return {double(r.x()), flipLine() - (r.y() + r.height()), double(r.width()), double(r.height())};
}

QRect OrbWindow::toScreen(const Rect& r) {
  return QRect(int(std::lround(r.x)), int(std::lround(flipLine() - r.y - r.height)), int(std::lround(r.width)),
               int(std::lround(r.height)));
}

std::vector<Rect> OrbWindow::screens() {
  std::vector<Rect> result;
  QList<QScreen*> list = QGuiApplication::screens();
  // The primary screen first, as the first screen is where a new orb goes.
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    list.removeAll(primary);
    list.prepend(primary);
  }
  // The flip line comes from the full geometry, the rectangle from the usable part: a 40-row panel
  // at the bottom of a 1080-row screen gives a y of 40.
  for (const QScreen* screen : list) result.push_back(fromScreen(screen->availableGeometry()));
  return result;
}

// The inverse of moveOrbTo(): takes the margin off the window's position and flips y, using
// wherever the window is now, even halfway through a slide.
Rect OrbWindow::orbRect() const {
  const double flip = flipLine();
  const QPoint at = pos();
  return {at.x() + kMargin, flip - (at.y() + kMargin + OrbPlacement::kOrbSize), OrbPlacement::kOrbSize,
          OrbPlacement::kOrbSize};
}

std::optional<Point> OrbWindow::savedOrigin() const {
  const auto text = m_defaults.string(kOriginKey);
  if (!text) return std::nullopt;
  return OrbPlacement::pointFromText(*text);
}

void OrbWindow::moveOrbTo(Point origin, bool animate) {
  // y-up orb origin to the y-down window position.
  const QPoint target(int(std::lround(origin.x - kMargin)),
                      int(std::lround(flipLine() - origin.y - OrbPlacement::kOrbSize - kMargin)));
  if (!animate || Skinned::reducesMotion(this)) {
    move(target);
    return;
  }
  // No start value is set, so the slide begins at the window's current position. It deletes itself
  // when it stops.
  auto* slide = new QPropertyAnimation(this, "pos", this);
  slide->setDuration(200);
  slide->setEasingCurve(QEasingCurve::InOutQuad);
  slide->setEndValue(target);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void OrbWindow::showOrb() {
  if (isVisible()) return;
  const double now = m_now();
  // Both times come from one clock reading, and a hover left from before the orb was hidden is
  // dropped.
  m_presence->setShownAt(now);
  m_presence->setTouchedAt(now);
  m_presence->setHovering(false);
  // Placed before show(), so that the orb does not appear at an old position and then jump.
  place();
  show();
  raise();
}

// Reads the kept origin and writes nothing back, so a fallback position chosen for a missing
// screen does not replace it.
void OrbWindow::place() {
  const std::vector<Rect> all = screens();
  const std::optional<Point> saved = savedOrigin();
  Point origin;
  if (saved) {
    // A settled place sets both the edge to peek from and the origin. Otherwise the peek is
    // cleared and OrbPlacement picks the origin from the kept one.
    const auto settled = OrbPeek::settled(*saved, all, OrbPlacement::kOrbSize);
    m_presence->setPeek(settled ? std::optional(settled->edge) : std::nullopt);
    origin = settled ? settled->origin : OrbPlacement::origin(saved, all);
  } else {
    m_presence->setPeek(std::nullopt);
    origin = OrbPlacement::origin(std::nullopt, all);
  }
  moveOrbTo(origin, false);
}

void OrbWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reshape();
  // Every desktop: _NET_WM_DESKTOP 0xFFFFFFFF, as the window manager reads it.
  if (xcb_connection_t* connection = x11()) {
    const char name[] = "_NET_WM_DESKTOP";
    // The 0 creates the atom if it is missing; sizeof counts the closing zero, hence the - 1.
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (atom) {
      const uint32_t all = 0xFFFFFFFFu;
      // Window managers remove this property when a window is withdrawn, so it is set again at
      // each show.
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(winId()), atom->atom, XCB_ATOM_CARDINAL, 32,
                          1, &all);
      free(atom);
      xcb_flush(connection);
    }
  }
}

void OrbWindow::reshape() {
  // Without a native window, winId() below would create one early. showEvent() calls this again.
  if (!isVisible() && !testAttribute(Qt::WA_WState_Created)) return;
  const double c = OrbView::kFrame / 2.0;
  // The disc with room for its hover enlargement and its hop, and the bubble.
  const double r = OrbPlacement::kOrbSize / 2 * 1.08 + 1;
  // With a 136 frame and a 64 orb, c is 68 and r is 32 * 1.08 + 1 = 35.56, so the ellipse starts
  // at (32, 25) and measures 71 x 78. The extra 7 rows at the top are for the hop.
  QRegion disc(QRect(int(c - r), int(c - r - 7), int(2 * r), int(2 * r + 7)), QRegion::Ellipse);
  if (m_translucent) {
    // Only the disc takes the pointer; the glow and the bubble let clicks through.
    if (xcb_connection_t* connection = x11()) {
      std::vector<xcb_rectangle_t> strips;
      const QRegion input(QRect(int(c - 32), int(c - 32), 64, 64), QRegion::Ellipse);
      for (const QRect& rect : input) strips.push_back({int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())});
      // Sets the input shape alone, so drawing outside the disc stays visible. An ellipse region
      // is a list of rectangles, sent without promising the server an order.
      xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                           xcb_window_t(winId()), 0, 0, uint32_t(strips.size()), strips.data());
      xcb_flush(connection);
    }
    return;
  }
  const QRectF bubble = m_view->bubbleRect();
  // toAlignedRect() rounds outwards, so the mask does not cut the bubble's edge. The wordChanged
  // connection brings the mask up to date when the bubble changes.
  setMask(bubble.isEmpty() ? disc : disc.united(bubble.toAlignedRect()));
}

void OrbWindow::paintEvent(QPaintEvent*) {
  if (m_translucent) return;
  // No compositor: the shaped window stands on its own background.
  QPainter painter(this);
  painter.fillRect(rect(), Skinned::background(m_view));
}

// A circle of radius 32 about the window's centre (32 * 32 = 1024), the same disc as the input
// shape in reshape(). In a 136 frame, (68, 100) is on it and (68, 101), at 33 * 33 = 1089, is not.
bool OrbWindow::onDisc(QPointF p) const {
  const double dx = p.x() - OrbView::kFrame / 2.0;
  const double dy = p.y() - OrbView::kFrame / 2.0;
  return dx * dx + dy * dy <= 1024;
}

void OrbWindow::click() {
  if (m_hooks.open) m_hooks.open();
}

// Shared by the pointer and by drags; leaving counts as a touch as much as entering does.
void OrbWindow::hover(bool inside) {
  m_presence->setHovering(inside);
  m_presence->setTouchedAt(m_now());
}

void OrbWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !onDisc(event->position())) {
    event->ignore();
    return;
  }
  m_pressed = true;
  // Global coordinates, because the window moves under the pointer during a drag and local ones
  // would shift with it.
  m_pressStart = event->globalPosition().toPoint();
  m_windowStart = pos();
  m_dragged = false;
}

void OrbWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pressed) return;
  const QPoint p = event->globalPosition().toPoint();
  const QPoint delta = p - m_pressStart;
  if (!m_dragged) {
    // Less than 4 on both axes is still a click: (3, 3) does not drag, (4, 0) does. Once m_dragged
    // is set the test is skipped, so coming back to the start does not turn the drag into a click.
    if (std::abs(delta.x()) < 4 && std::abs(delta.y()) < 4) return;
    m_dragged = true;
    m_presence->setPeek(std::nullopt);  // the normal eyes return while the orb moves
  }
  // Counted from the window's position at the press, so rounding or skipped events do not add up.
  move(m_windowStart + delta);
}

void OrbWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pressed || event->button() != Qt::LeftButton) return;
  m_pressed = false;
  if (m_dragged) {
    moved();
  } else {
    click();
  }
}

void OrbWindow::moved() {
  const Rect orb = orbRect();
  Point origin{orb.x, orb.y};
  if (const auto settled = OrbPeek::settled(origin, screens(), OrbPlacement::kOrbSize)) {
    moveOrbTo(settled->origin, true);
    // The settled origin is what gets kept. pos() cannot serve for that, as the slide has only
    // just begun.
    origin = settled->origin;
    m_presence->setPeek(settled->edge);
  } else {
    m_presence->setPeek(std::nullopt);
  }
  JSONValue place(OrbPlacement::pointText(origin));
  if (m_hooks.keep) {
    m_hooks.keep(kOriginKey, std::move(place));
  } else if (auto kept = m_defaults.set(kOriginKey, std::move(place)); !kept) {
    log().warn("The orb's place could not be written: {}", kept.error().message);
  }
}

void OrbWindow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hover(true);
}

void OrbWindow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hover(false);
}

namespace {
// Only the forms the drag offers: reading its data here would wait on its source.
bool usable(const QMimeData* mime) {
  return mime->hasUrls() || mime->hasImage() || mime->hasFormat(QStringLiteral("image/png")) ||
         mime->hasFormat(QStringLiteral("image/tiff"));
}
}  // namespace

void OrbWindow::dragEnterEvent(QDragEnterEvent* event) {
  hover(true);
  // Taken as a copy, never a move: the dragged files stay where they are.
  const bool taking = usable(event->mimeData()) && (event->possibleActions() & Qt::CopyAction);
  // DropOffers hears of a refused drag too, with `taking` false.
  m_drops->over(*event->mimeData(), taking);
  if (taking) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void OrbWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  m_drops->left();
  hover(false);
}

void OrbWindow::dropEvent(QDropEvent* event) {
  hover(false);
  m_drops->left();
  // usable() looked at the offered forms alone, so a drop accepted on entry can still turn out to
  // hold nothing to keep.
  if (!take(*event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// Both drop paths end here: dropEvent() and the DropOffers callback. Local files win, and picture
// bytes are looked at when there are none. A picture dragged with a web address and PNG data thus
// arrives as one picture, while a bare web link gives the message and false.
bool OrbWindow::take(const QMimeData& mime) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  std::vector<DroppedPicture> pictures;
  if (files.empty()) {
    QByteArray bytes = mime.data(QStringLiteral("image/png"));
    // TIFF is a fallback for missing PNG data, so one image offered in both forms is kept once.
    if (bytes.isEmpty()) bytes = mime.data(QStringLiteral("image/tiff"));
    if (!bytes.isEmpty()) pictures.push_back({bytes.toStdString(), "Pasted image"});
  }
  if (files.empty() && pictures.empty()) {
    say(QString::fromLatin1(kNothingUsable));
    return false;
  }
  if (m_hooks.dropped) m_hooks.dropped(std::move(files), std::move(pictures));
  return true;
}

void OrbWindow::say(const QString& problem) {
  // In a 136 frame this is (68, 20), centred above the disc, whose top is at 36.
  QToolTip::showText(mapToGlobal(QPoint(OrbView::kFrame / 2, 20)), problem, this);
}

}  // namespace tovik
