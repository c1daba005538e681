#include "TovikKit/looks/OrbView.h"

#include <QDateTime>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>
#include <cmath>

#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {
constexpr double kPi = 3.14159265358979323846;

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
  connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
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
  in.hour = m_hour();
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
  const OrbInputs in = inputs();
  return EyeMotion::frame(in.mood, in.t, in.hovering, OrbLook::of(in).asleep, in.reduceMotion);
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

void OrbView::schedule() {
  if (!isVisible()) {
    m_timer.stop();
    return;
  }
  const std::optional<double> next = nextOrbFrame(inputs());
  if (!next) {
    m_timer.stop();
    return;
  }
  m_timer.start(std::max(1, int(std::ceil(*next * 1000))));
}

void OrbView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  update();
}

void OrbView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_timer.stop();
}

void OrbView::paintEvent(QPaintEvent*) {
  ++m_frames;
  const OrbInputs in = inputs();
  const OrbLook look = OrbLook::of(in);
  const double glow = OrbGlow::intensity(m_facts.glow, OrbLook::glowActive(look, in.mood), in.t, in.reduceMotion);
  const QColor accentColour = accent();
  const QPointF centre(kFrame / 2.0, kFrame / 2.0);

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  // Glow.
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

  // Disc: scaled about its centre and hopping up.
  painter.save();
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
  const EyeFrame frame = EyeMotion::frame(in.mood, in.t, in.hovering, look.asleep, in.reduceMotion);
  if (const auto peek = m_presence.peek()) {
    double openness = look.asleep ? 0.12 : 1;
    if (!look.asleep && !in.hovering && !in.reduceMotion) openness = EyeMotion::blink(in.t);
    double gx = 0;
    double gy = 0;
    switch (*peek) {
      case OrbPeek::Edge::left: gx = 1; break;
      case OrbPeek::Edge::right: gx = -1; break;
      case OrbPeek::Edge::top: gy = 1; break;
      case OrbPeek::Edge::bottom: gy = -1; break;
    }
    Gaze gaze{gx * 0.55, gy * 0.55};
    if (!in.hovering && !in.reduceMotion) {
      const double w = 0.6 * std::sin(2 * kPi * in.t / 5.3);
      gaze.dx += w * std::abs(gy);
      gaze.dy += w * std::abs(gx);
    }
    // Offsets are in y-down view coordinates, as the painter's.
    const auto [a, b] = PeekingEye::centres(*peek, kDisc);
    FacePainter::eye(painter, QPointF(a.x, a.y), 0.25 * kDisc, openness, gaze, accentColour);
    FacePainter::eye(painter, QPointF(b.x, b.y), 0.25 * kDisc, openness, gaze, accentColour);
  } else {
    FacePainter::eyes(painter, QPointF(0, -6 * frame.lift), frame, accentColour, kDisc);
  }
  painter.restore();

  // Word bubble.
  if (!look.word.empty()) {
    const QRectF bubble = bubbleRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(accentColour);
    painter.drawRoundedRect(bubble, bubble.height() / 2, bubble.height() / 2);
    painter.setFont(bubbleFont(font()));
    painter.setPen(toQColor(skin.onAccent()));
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
