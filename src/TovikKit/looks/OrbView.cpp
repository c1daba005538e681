#include "TovikKit/looks/OrbView.h"

#include <QDateTime>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>
#include <cmath>

#include "TovikKit/looks/Beat.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The glow is drawn in steps of 1/32 of its strength: finer steps are hardly seen, and each
// step's picture is made once.
constexpr int kGlowSteps = 32;

// Pictures are painted a few rows at a time: a large fill in one go is spread by Qt over its
// thread pool, waking its threads whenever the calm orb meets a new glow strength.
constexpr int kStripRows = 4;

template <typename Paint>
void paintInStrips(QImage& image, Paint paint) {
  QPainter painter(&image);
  const qreal ratio = image.devicePixelRatio();
  for (int row = 0; row < image.height(); row += kStripRows) {
    painter.save();
    painter.setClipRect(QRectF(0, row / ratio, image.width() / ratio, kStripRows / ratio));
    paint(painter);
    painter.restore();
  }
}

QFont bubbleFont(const QFont& base) {
  QFont font = Skinned::font(SkinDesign::rounded, base);
  font.setPixelSize(10);
  font.setBold(true);
  return font;
}
}  // namespace

OrbFacts OrbFacts::of(const Session& session, VoiceState voice, bool schemeIsDark) {
  const AppSettings& settings = session.settings();
  OrbFacts facts;
  facts.mood = currentMood(voice, session.anyRunning());
  facts.lively = settings.orbLively;
  facts.glow = OrbGlow::levelFrom(settings.orbGlow);
  facts.skin = SkinCatalog::skin(settings.skin, settings.customSkin)
                   .withAssistantAccent(settings.activeAssistant().accent, schemeIsDark);
  return facts;
}

OrbView::OrbView(OrbPresence& presence, QWidget* parent)
    : QWidget(parent),
      m_presence(presence),
      m_now([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }),
      m_hour([] { return QTime::currentTime().hour(); }) {
  setFixedSize(kFrame, kFrame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &OrbView::tick);
  connect(&m_presence, &OrbPresence::changed, this, [this] {
    update();
  });
}

void OrbView::setFacts(OrbFacts facts) {
  if (facts == m_facts) return;
  m_facts = std::move(facts);
  Skinned::apply(this, m_facts.skin);
  update();
}

void OrbView::setClock(std::function<double()> now, std::function<int()> hour) {
  m_now = std::move(now);
  m_hour = std::move(hour);
  update();
}

OrbInputs OrbView::inputs() const {
  const double now = m_now();
  OrbInputs in;
  in.mood = m_facts.mood;
  in.attention = m_presence.attention();
  in.hovering = m_presence.hovering();
  in.sinceShown = now - m_presence.shownAt();
  in.sinceTouched = now - m_presence.touchedAt();
  // Only the hovered greeting reads the hour; asking the local time re-reads the time zone.
  in.hour = in.hovering ? m_hour() : 12;
  in.lively = m_facts.lively;
  in.reduceMotion = Skinned::reducesMotion(this);
  in.t = faceClock(now);
  return in;
}

double OrbView::intensity() const {
  const OrbInputs in = inputs();
  return OrbGlow::intensity(m_facts.glow, OrbLook::glowActive(OrbLook::of(in), in.mood), in.t, in.reduceMotion);
}

EyeFrame OrbView::eyeFrame() const {
  return drawnAt(inputs()).eyes;
}

QColor OrbView::accent() const {
  return Skinned::accent(this);
}

QRectF OrbView::bubbleRect() const {
  const std::string word = look().word;
  if (word.empty()) return {};
  const QFontMetricsF metrics(bubbleFont(font()));
  const QString text = QString::fromStdString(word);
  const double w = metrics.horizontalAdvance(text) + 14;
  const double h = metrics.height() + 4;
  double x = kFrame / 2.0 - w / 2;
  if (m_presence.peek() == OrbPeek::Edge::left) x += 35.2;
  if (m_presence.peek() == OrbPeek::Edge::right) x -= 35.2;
  return {x, 14, w, h};
}

OrbView::Drawn OrbView::drawnAt(const OrbInputs& in) const {
  Drawn d;
  // A calm orb shows its slow motions (glow, wandering eyes, dozing words) as they were at
  // the last beat and blinks in two frames, so a blink changes only the eyes.
  const bool calm = !in.reduceMotion && orbIsCalm(in);
  OrbInputs slowIn = in;
  if (orbOnBeat(in) && m_beatT) slowIn.t = *m_beatT;
  const double slow = slowIn.t;
  d.look = OrbLook::of(slowIn);
  const double glow = OrbGlow::intensity(m_facts.glow, OrbLook::glowActive(d.look, in.mood), slow, in.reduceMotion);
  d.glowStep = int(std::lround(std::clamp(glow, 0.0, 1.0) * kGlowSteps));
  d.peek = m_presence.peek();
  if (!d.peek) {
    d.eyes = EyeMotion::frame(in.mood, slow, in.hovering, d.look.asleep, in.reduceMotion);
    if (calm && !d.look.asleep) d.eyes.openness = EyeMotion::shownBlink(in.t);
    return d;
  }
  double openness = d.look.asleep ? 0.12 : 1;
  if (!d.look.asleep && !in.hovering && !in.reduceMotion) {
    openness = calm ? EyeMotion::shownBlink(in.t) : EyeMotion::blink(in.t);
  }
  double gx = 0;
  double gy = 0;
  switch (*d.peek) {
    case OrbPeek::Edge::left: gx = 1; break;
    case OrbPeek::Edge::right: gx = -1; break;
    case OrbPeek::Edge::top: gy = 1; break;
    case OrbPeek::Edge::bottom: gy = -1; break;
  }
  Gaze gaze{gx * 0.55, gy * 0.55};
  if (!in.hovering && !in.reduceMotion) {
    const double w = 0.6 * std::sin(2 * kPi * slow / 5.3);
    gaze.dx += w * std::abs(gy);
    gaze.dy += w * std::abs(gx);
  }
  d.eyes = EyeFrame{openness, gaze, 1, 0, {}};
  return d;
}

bool OrbView::looksTheSame(const Drawn& a, const Drawn& b) {
  return a.look == b.look && a.glowStep == b.glowStep && a.peek == b.peek &&
         LiveTovikFace::looksTheSame(a.eyes, b.eyes, kDisc);
}

void OrbView::tick() {
  ++m_ticks;
  const Drawn now = drawnAt(inputs());
  if (!m_drawn || !looksTheSame(*m_drawn, now)) {
    // Only the eyes of a resting disc moved: the rest of the frame stays as it is.
    const bool eyesOnly = m_drawn && m_drawn->look == now.look && m_drawn->glowStep == now.glowStep &&
                          m_drawn->peek == now.peek && now.look.scale == 1 && now.look.bounce == 0;
    // Without a compositor the window is cut to the disc (and the bubble, which the look holds).
    const bool discOnly = !m_composited && m_drawn && m_drawn->look == now.look && m_drawn->peek == now.peek &&
                          now.look.scale == 1 && now.look.bounce == 0;
    // Painted at once rather than posted: a calm orb's wake is then one pass, with no
    // second round through the event loop.
    if (eyesOnly) {
      repaint(eyesRect(*m_drawn) | eyesRect(now));
    } else if (discOnly) {
      const int half = int(kDisc / 2) + 2;
      repaint(QRect(kFrame / 2 - half, kFrame / 2 - half, 2 * half, 2 * half));
    } else {
      update();
    }
    // the paint schedules the next wake
  } else {
    schedule();
  }
}

QRect OrbView::eyesRect(const Drawn& drawn) {
  const QPointF centre(kFrame / 2.0, kFrame / 2.0);
  QRectF box;
  if (drawn.peek) {
    const double width = 0.25 * kDisc;
    const auto [a, b] = PeekingEye::centres(*drawn.peek, kDisc);
    for (const Point& p : {a, b}) {
      box |= QRectF(centre.x() + p.x - width / 2, centre.y() + p.y - width / 2, width, width);
    }
  } else {
    const EyesMetrics m = EyesMetrics::of(kDisc, drawn.eyes.widen);
    const double across = 2 * m.eyeWidth + m.gap;
    const double y = centre.y() - 6 * drawn.eyes.lift;
    box = QRectF(centre.x() - across / 2, y - m.eyeWidth / 2, across, m.eyeWidth);
  }
  // Room for the smoothed edges.
  return box.toAlignedRect().adjusted(-2, -2, 2, 2);
}

void OrbView::beat() {
  m_beatT = inputs().t;
  tick();
}

bool OrbView::isAnimating() const {
  return m_timer.isActive() || Beat::instance().follows(this);
}

void OrbView::setPaused(bool paused) {
  if (paused == m_paused) return;
  m_paused = paused;
  if (paused) {
    m_timer.stop();
    Beat::instance().leave(this);
  } else {
    update();  // the paint schedules the next wake
  }
}

void OrbView::schedule() {
  Beat& beat = Beat::instance();
  if (!isVisible() || m_paused) {
    m_timer.stop();
    beat.leave(this);
    return;
  }
  const OrbInputs in = inputs();
  if (!orbOnBeat(in)) {
    m_beatT.reset();
    beat.leave(this);
  } else if (!beat.follows(this)) {
    beat.follow(this, m_composited ? Beat::Pace::halfSeconds : Beat::Pace::seconds, [this](bool) { this->beat(); });
  }
  const std::optional<double> next = nextOrbFrame(in);
  if (!next) {
    m_timer.stop();
    return;
  }
  const int wake = std::max(1, int(std::ceil(*next * 1000)));
  // A calm orb's next frame (a blink's) is drawn at the beat when the beat can fall there.
  if (beat.follows(this) && beat.pull(wake)) {
    m_timer.stop();
    return;
  }
  m_timer.start(wake);
}

bool OrbView::event(QEvent* event) {
  if (event->type() == Skinned::motionChangedEvent()) {
    update();
    return true;
  }
  return QWidget::event(event);
}

void OrbView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  update();
}

void OrbView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_timer.stop();
  Beat::instance().leave(this);
}

// The glow, then the disc scaled about its centre and hopping up; no eyes.
void OrbView::paintBase(QPainter& painter, double glow, const OrbLook& look) {
  const QColor accentColour = accent();
  const QPointF centre(kFrame / 2.0, kFrame / 2.0);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::clamp(glow, 0.0, 1.0);
  const double reach = OrbGlow::reach(m_facts.glow) * (0.4 + 0.6 * s);
  const double outer = kDisc / 2 + reach;
  QRadialGradient gradient(centre, outer);
  for (const OrbGlow::Stop& stop : OrbGlow::falloff(kDisc / 2, reach, glow)) {
    QColor c = accentColour;
    c.setAlphaF(float(std::clamp(stop.opacity, 0.0, 1.0)));
    gradient.setColorAt(stop.location, c);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(centre, outer, outer);

  painter.translate(centre.x(), centre.y() - kDisc * 0.6 * look.bounce);
  painter.scale(look.scale, look.scale);
  const QRectF disc(-kDisc / 2, -kDisc / 2, kDisc, kDisc);
  const Skin& skin = m_facts.skin;
  painter.setBrush(skin.background ? toQColor(*skin.background) : palette().color(QPalette::Window));
  painter.drawEllipse(disc);
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.28f));
  painter.drawEllipse(disc);
  QColor ring = accentColour;
  ring.setAlphaF(float(std::clamp(0.45 + 0.55 * glow, 0.0, 1.0)));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ring, 3));
  painter.drawEllipse(disc.adjusted(1.5, 1.5, -1.5, -1.5));
  painter.restore();
}

void OrbView::setComposited(bool composited) {
  if (composited == m_composited) return;
  m_composited = composited;
  Beat::instance().leave(this);  // followed again at the pace this asks
  update();
}

void OrbView::setKeepsPictures(bool keep) {
  m_keepsPictures = keep;
  m_bases.clear();
  m_withWhites.clear();
  update();
}

const QImage& OrbView::base(int glowStep) {
  const Skin& skin = m_facts.skin;
  const QColor fill = skin.background ? toQColor(*skin.background) : palette().color(QPalette::Window);
  const qreal ratio = devicePixelRatioF();
  const BaseKey key{accent().rgba(), fill.rgba(), int(m_facts.glow), ratio};
  if (key != m_baseKey || m_bases.size() > size_t(kGlowSteps)) {
    m_bases.clear();
    m_baseKey = key;
  }
  auto [at, made] = m_bases.try_emplace(glowStep);
  if (made) {
    QImage& image = at->second;
    image = QImage(QSize(kFrame, kFrame) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    paintInStrips(image, [&](QPainter& painter) { paintBase(painter, glowStep / double(kGlowSteps), OrbLook{}); });
  }
  return at->second;
}

const QImage& OrbView::withWhites(const Drawn& drawn) {
  const QImage& under = base(drawn.glowStep);
  const EyeFrame& eyes = drawn.eyes;
  const WhitesKey key{m_baseKey, drawn.peek ? int(*drawn.peek) : -1, eyes.openness, eyes.widen, eyes.lift};
  if (key != m_whitesKey || m_withWhites.size() > size_t(kGlowSteps)) {
    m_withWhites.clear();
    m_whitesKey = key;
  }
  auto [at, made] = m_withWhites.try_emplace(drawn.glowStep);
  if (made) {
    at->second = under.copy();
    paintInStrips(at->second, [&](QPainter& painter) { paintEyes(painter, drawn, FacePainter::EyeParts::whites); });
  }
  return at->second;
}

// The eyes of a frame (or some of their parts) on the disc, scaled and hopping with it.
void OrbView::paintEyes(QPainter& painter, const Drawn& drawn, FacePainter::EyeParts parts) {
  const OrbLook& look = drawn.look;
  const QColor accentColour = accent();
  const QPointF centre(kFrame / 2.0, kFrame / 2.0);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre.x(), centre.y() - kDisc * 0.6 * look.bounce);
  painter.scale(look.scale, look.scale);
  if (drawn.peek) {
    // Offsets are in y-down view coordinates, as the painter's.
    const auto [a, b] = PeekingEye::centres(*drawn.peek, kDisc);
    FacePainter::eye(painter, QPointF(a.x, a.y), 0.25 * kDisc, drawn.eyes.openness, drawn.eyes.gaze, accentColour, parts);
    FacePainter::eye(painter, QPointF(b.x, b.y), 0.25 * kDisc, drawn.eyes.openness, drawn.eyes.gaze, accentColour, parts);
  } else {
    FacePainter::eyes(painter, QPointF(0, -6 * drawn.eyes.lift), drawn.eyes, accentColour, kDisc, parts);
  }
  painter.restore();
}

void OrbView::paintEvent(QPaintEvent*) {
  ++m_frames;
  const OrbInputs in = inputs();
  // The slow motions start from the moment the orb turns calm.
  if (!m_beatT && orbOnBeat(in)) m_beatT = in.t;
  const Drawn drawn = drawnAt(in);
  m_drawn = drawn;
  const OrbLook& look = drawn.look;
  const double glow = drawn.glowStep / double(kGlowSteps);
  const QColor accentColour = accent();

  QPainter painter(this);
  // A resting disc is the same picture at each glow step: drawn once, then copied. Eyes that
  // are open (or dozing) and not blinking keep their whites too; only the pupils move. The
  // whites lie on the opaque disc, so drawing them into the picture first gives the same pixels.
  const bool resting = m_keepsPictures && look.scale == 1 && look.bounce == 0;
  const bool stillWhites = resting && (drawn.eyes.openness == 1 || look.asleep);
  if (stillWhites) {
    painter.drawImage(QPointF(0, 0), withWhites(drawn));
  } else if (resting) {
    painter.drawImage(QPointF(0, 0), base(drawn.glowStep));
  } else {
    paintBase(painter, glow, look);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  paintEyes(painter, drawn, stillWhites ? FacePainter::EyeParts::pupils : FacePainter::EyeParts::all);

  // Word bubble.
  if (!look.word.empty()) {
    const QRectF bubble = bubbleRect();
    painter.setPen(Qt::NoPen);
    // The accent deepened where the word would not read on it (a light system accent).
    painter.setBrush(toQColor(RGB{accentColour.redF(), accentColour.greenF(), accentColour.blueF()}.readable(
        m_facts.skin.onAccent(), 5.0)));
    painter.drawRoundedRect(bubble, bubble.height() / 2, bubble.height() / 2);
    painter.setFont(bubbleFont(font()));
    painter.setPen(toQColor(m_facts.skin.onAccent()));
    painter.drawText(bubble, Qt::AlignCenter, QString::fromStdString(look.word));
  }
  painter.end();

  if (look.word != m_lastWord) {
    m_lastWord = look.word;
    emit wordChanged();
  }
  schedule();
}

}  // namespace tovik
