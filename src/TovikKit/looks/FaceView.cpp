#include "TovikKit/looks/FaceView.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "TovikKit/looks/Beat.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {
constexpr double kOpeningSteps = 40;
constexpr size_t kMostStills = 12;
}  // namespace

EyeMetrics EyeMetrics::of(double width, double openness) {
  EyeMetrics m;
  m.width = width;
  m.height = std::max(0.12 * width, openness * width);
  m.rim = std::max(0.075 * width, 0.8);
  m.showsPupil = openness > 0.3;
  m.pupil = 0.5 * width;
  m.travel = 0.9 * (width - m.pupil) / 2;
  m.highlight = 0.3 * m.pupil;
  m.highlightShift = 0.16 * m.pupil;
  return m;
}

EyesMetrics EyesMetrics::of(double size, double widen) {
  EyesMetrics m;
  m.eyeWidth = 0.27 * size * widen;
  m.gap = 0.07 * size;
  m.frameWidth = size;
  m.frameHeight = 0.27 * 1.2 * size;
  return m;
}

namespace FacePainter {

void eye(QPainter& painter, QPointF centre, double width, double openness, Gaze gaze, const QColor& colour,
         EyeParts parts) {
  const EyeMetrics m = EyeMetrics::of(width, openness);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (parts != EyeParts::pupils) {
    const QRectF white(centre.x() - width / 2, centre.y() - m.height / 2, width, m.height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(white);
    QColor rim = colour;
    rim.setAlphaF(0.55f);
    // Drawn inside the edge: the stroke's centre line is inset by half its width.
    painter.setPen(QPen(rim, m.rim, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(white.adjusted(m.rim / 2, m.rim / 2, -m.rim / 2, -m.rim / 2));
  }
  if (m.showsPupil && parts != EyeParts::whites) {
    // An open eye holds a pupil that looks no further than its travel: no clip needed, and a
    // clip path is the dearest part of a frame.
    if (openness < 1 || std::hypot(gaze.dx, gaze.dy) > 1) {
      const QRectF lid(centre.x() - width / 2, centre.y() - openness * width / 2, width, openness * width);
      QPainterPath clip;
      clip.addEllipse(lid);
      painter.setClipPath(clip);
    }
    const QPointF at(centre.x() + gaze.dx * m.travel, centre.y() + gaze.dy * m.travel);
    const QRectF pupil(at.x() - m.pupil / 2, at.y() - m.pupil / 2, m.pupil, m.pupil);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.88f));
    painter.drawEllipse(pupil);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.9f));
    painter.drawEllipse(QRectF(pupil.left() + m.highlightShift, pupil.top() + m.highlightShift, m.highlight, m.highlight));
  }
  painter.restore();
}

void eyes(QPainter& painter, QPointF centre, const EyeFrame& frame, const QColor& colour, double size,
          EyeParts parts) {
  const EyesMetrics m = EyesMetrics::of(size, frame.widen);
  const double offset = (m.eyeWidth + m.gap) / 2;
  eye(painter, {centre.x() - offset, centre.y()}, m.eyeWidth, frame.openness, frame.gaze, colour, parts);
  eye(painter, {centre.x() + offset, centre.y()}, m.eyeWidth, frame.openness, frame.gaze, colour, parts);
}

double ringWidth(double size) {
  return std::max(0.052 * size, 1.5);
}

void face(QPainter& painter, const QRectF& square, const EyeFrame& frame, const QColor& colour, const QColor& background,
          EyeParts parts) {
  const double size = square.width();
  const QRectF disc = square.translated(0, -0.5 * size * frame.lift);
  if (parts == EyeParts::pupils) {
    eyes(painter, disc.center(), frame, colour, size, parts);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawEllipse(disc);
  const double ring = ringWidth(size);
  painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.28f), ring, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(disc.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
  painter.restore();
  eyes(painter, disc.center(), frame, colour, size, parts);
}

}  // namespace FacePainter

// The one timer of every shown live face, and their place on the program's beat. Each wake
// asks every face whether it looks different now, so faces due together are marked together
// and their window paints them in one pass; separate timers due a fraction of a millisecond
// apart would fire in separate passes, each with its own paint and copy to the screen. Idle
// eyes wander on the whole beats, the wake the shell's idle tick takes anyway.
class FaceTicker : public QObject {
 public:
  static FaceTicker& instance() {
    // Never deleted: faces may outlive the statics' teardown order.
    static auto* ticker = new FaceTicker;
    return *ticker;
  }

  void add(LiveTovikFace* face) {
    if (std::find(m_faces.begin(), m_faces.end(), face) == m_faces.end()) m_faces.push_back(face);
    schedule();
  }
  void remove(LiveTovikFace* face) {
    std::erase(m_faces, face);
    schedule();
  }
  [[nodiscard]] bool holds(const LiveTovikFace* face) const {
    return !m_paused && std::find(m_faces.begin(), m_faces.end(), face) != m_faces.end();
  }
  void pause(bool paused) {
    m_paused = paused;
    if (!paused) {
      for (LiveTovikFace* face : m_faces) face->update();
    }
    schedule();
  }
  void schedule() {
    Beat& beat = Beat::instance();
    if (m_paused) {
      m_timer.stop();
      beat.leave(this);
      return;
    }
    std::optional<double> soonest;
    bool wanders = false;
    for (LiveTovikFace* face : m_faces) {
      if (const auto next = face->untilChange()) soonest = soonest ? std::min(*soonest, *next) : *next;
      wanders = wanders || face->wanders();
    }
    if (!wanders) {
      beat.leave(this);
    } else if (!beat.follows(this)) {
      beat.follow(this, Beat::Pace::seconds, [this](bool) { tickAll(); });
    }
    const int wake = soonest ? std::max(1, int(std::ceil(*soonest * 1000))) : 0;
    // The next frame (a blink's) is drawn at the beat when the beat can fall there.
    if (soonest && !(wanders && beat.pull(wake))) {
      m_timer.start(wake);
    } else {
      m_timer.stop();
    }
  }

 private:
  FaceTicker() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FaceTicker::tickAll);
  }

  void tickAll() {
    // A face's tick may hide or delete nothing, but work on a copy all the same.
    const std::vector<LiveTovikFace*> faces = m_faces;
    for (LiveTovikFace* face : faces) face->tick();
    schedule();
  }

  std::vector<LiveTovikFace*> m_faces;
  QTimer m_timer;
  bool m_paused = false;
};

LiveTovikFace::LiveTovikFace(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {
  setFixedSize(sizeHint());
  updateName();
}

LiveTovikFace::~LiveTovikFace() {
  FaceTicker::instance().remove(this);
}

void LiveTovikFace::pauseAll(bool paused) {
  FaceTicker::instance().pause(paused);
}

bool LiveTovikFace::isAnimating() const {
  return FaceTicker::instance().holds(this) && (untilChange().has_value() || wanders());
}

bool LiveTovikFace::looksTheSame(const EyeFrame& a, const EyeFrame& b, double size) {
  // How far each measure moves a drawn edge, in pixels, as the painter lays them out.
  const double eye = EyesMetrics::of(size, std::max(a.widen, b.widen)).eyeWidth;
  const double travel = EyeMetrics::of(eye, 1).travel;
  const auto near = [](double pixels) { return std::abs(pixels) < 0.25; };
  return near((a.openness - b.openness) * eye) && near((a.gaze.dx - b.gaze.dx) * travel) &&
         near((a.gaze.dy - b.gaze.dy) * travel) && near((a.widen - b.widen) * 0.27 * size) &&
         near((a.lift - b.lift) * 0.5 * size) && a.bubble == b.bubble;
}

void LiveTovikFace::tick() {
  ++m_ticks;
  if (!m_drawn || !looksTheSame(*m_drawn, currentFrame(), m_options.size)) update();
}

bool LiveTovikFace::event(QEvent* event) {
  if (event->type() == Skinned::motionChangedEvent()) {
    updateTimer();
    update();
    return true;
  }
  return QWidget::event(event);
}

void LiveTovikFace::setMood(AvatarMood mood) {
  if (mood == m_options.mood) return;
  m_options.mood = mood;
  updateName();
  updateTimer();
  update();
}

void LiveTovikFace::setColour(const QColor& colour) {
  m_options.colour = colour;
  update();
}

void LiveTovikFace::setClock(std::function<double()> clock) {
  m_clock = std::move(clock);
  updateTimer();
  update();
}

EyeFrame LiveTovikFace::currentFrame() const {
  return EyeMotion::shown(m_options.mood, faceClock(m_clock()), false, false, Skinned::reducesMotion(this));
}

double LiveTovikFace::bubbleSize() const {
  return std::max(0.3 * m_options.size, 9.0);
}

QSize LiveTovikFace::sizeHint() const {
  const double s = m_options.size;
  // Room for the bubble beyond the top-right corner.
  return m_options.showsBubble ? QSizeF(1.42 * s, 1.08 * s).toSize() + QSize(1, 1) : QSizeF(s, s).toSize();
}

void LiveTovikFace::setKeepsPictures(bool keep) {
  m_keepsPictures = keep;
  m_stills.clear();
  update();
}

const QImage* LiveTovikFace::still(const QRectF& square, const EyeFrame& frame, const QColor& colour,
                                   const QColor& background) {
  const qreal ratio = devicePixelRatioF();
  const QString key = QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(colour.rgba())
                          .arg(background.rgba())
                          .arg(frame.widen)
                          .arg(frame.lift)
                          .arg(ratio);
  if (key != m_stillKey) {
    m_stillKey = key;
    m_stills.clear();
  }
  const int step = int(std::lround(frame.openness * kOpeningSteps));
  auto found = m_stills.find(step);
  // The open eyes come first and are kept; a blink's steps vary a little with the timer's
  // lateness, and past a few pictures they are drawn whole rather than kept.
  if (found == m_stills.end() && m_stills.size() >= kMostStills) return nullptr;
  if (found == m_stills.end()) {
    QImage picture(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    FacePainter::face(painter, square, frame, colour, background, FacePainter::EyeParts::whites);
    found = m_stills.emplace(step, std::move(picture)).first;
  }
  return &found->second;
}

std::optional<double> LiveTovikFace::untilChange() const {
  if (!isVisible()) return std::nullopt;
  return EyeMotion::nextChange(m_options.mood, faceClock(m_clock()), false, false, Skinned::reducesMotion(this),
                               m_options.showsBubble);
}

bool LiveTovikFace::wanders() const {
  return isVisible() && EyeMotion::wanders(m_options.mood, false, false, Skinned::reducesMotion(this));
}

void LiveTovikFace::updateTimer() {
  FaceTicker& ticker = FaceTicker::instance();
  if (isVisible()) {
    ticker.add(this);
  } else {
    ticker.remove(this);
  }
}

void LiveTovikFace::updateName() {
  const auto text = label(m_options.mood);
  setAccessibleName(text ? QStringLiteral("Tovik, ") + QString::fromUtf8(text->data(), qsizetype(text->size()))
                         : QStringLiteral("Tovik"));
}

void LiveTovikFace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTimer();
}

void LiveTovikFace::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  FaceTicker::instance().remove(this);
}

void LiveTovikFace::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) updateTimer();
}

void LiveTovikFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = m_options.size;
  EyeFrame frame = currentFrame();
  m_drawn = frame;
  // Only the idle face holds its disc still long enough for pictures to pay: a busy one bobs.
  const bool idle = m_options.mood == AvatarMood::idle;
  // A blink drawn in fortieths of an opening (under a pixel on these faces) has a picture
  // for each step, made at the first blink; the timer's lateness would make every one new.
  if (idle) frame.openness = std::round(frame.openness * kOpeningSteps) / kOpeningSteps;
  const QColor colour = m_options.colour.isValid() ? m_options.colour : Skinned::accent(this);
  const QColor background = m_options.background.value_or(palette().color(QPalette::Window));
  ++m_frames;
  const QRectF square(0, m_options.showsBubble ? 0.08 * s : 0, s, s);
  if (const QImage* picture = idle && m_keepsPictures ? still(square, frame, colour, background) : nullptr) {
    painter.drawImage(QPointF(0, 0), *picture);
    FacePainter::face(painter, square, frame, colour, background, FacePainter::EyeParts::pupils);
  } else {
    FacePainter::face(painter, square, frame, colour, background);
  }
  if (m_options.showsBubble && !frame.bubble.empty()) {
    QFont font = Skinned::font(SkinDesign::mono, this->font());
    font.setPixelSize(int(bubbleSize()));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour);
    const QString text = QString::fromStdString(frame.bubble);
    const QFontMetricsF metrics(font);
    // Its top-right corner at the face's top-right corner moved 0.42 size right and 0.08 up.
    const double right = square.right() + 0.42 * s;
    const double top = square.top() - 0.08 * s;
    painter.drawText(QPointF(right - metrics.horizontalAdvance(text), top + metrics.ascent()), text);
  }
}

}  // namespace tovik
