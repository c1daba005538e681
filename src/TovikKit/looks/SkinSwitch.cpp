/*
 * Draws a labelled on/off switch and presents it to assistive tools as a check box. A state set by
 * code and a flip by the user arrive through different hooks, but both end in moveKnob, which sets
 * or animates m_position. Painting takes the knob's place and the track's colour from that one
 * number, so they cannot drift apart. Painting and hit testing share trackRect, so the area that
 * reacts is the one drawn.
 */
#include "TovikKit/looks/SkinSwitch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

constexpr int kMinimumGap = 8;
constexpr int kInset = 2;

// A check box whose value is "On" or "Off"; pressing flips it.
class SwitchAccessible : public QAccessibleWidget {
 public:
  explicit SwitchAccessible(SkinSwitch* control) : QAccessibleWidget(control, QAccessible::CheckBox) {
    // Objects connected to toggled are reported to assistive tools as controlled by this switch.
    addControllingSignal(QStringLiteral("toggled(bool)"));
  }
  SkinSwitch* control() const { return static_cast<SkinSwitch*>(widget()); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = control()->accessibleName();
      return name.isEmpty() ? control()->text() : name;
    }
    if (t == QAccessible::Value) return control()->isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = control()->isChecked();
    return s;
  }
  QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
  void doAction(const QString& name) override {
    // Goes through click, so a flip from a screen reader animates and emits signals just as one by
    // mouse does.
    if ((name == pressAction() || name == toggleAction()) && control()->isEnabled()) control()->click();
  }
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* switchAccessible(const QString&, QObject* object) {
  if (auto* control = qobject_cast<SkinSwitch*>(object)) return new SwitchAccessible(control);
  return nullptr;
}

}  // namespace

SkinSwitch::SkinSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  // The factory serves the whole program, so only the first switch made installs it.
  static const bool installed = [] {
    QAccessible::installFactory(switchAccessible);
    return true;
  }();
  (void)installed;
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_animation.setDuration(150);
  m_animation.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_position = v.toDouble();
    update();
  });
}

QSize SkinSwitch::sizeHint() const {
  const QFontMetrics metrics(font());
  // An empty label takes no gap either, leaving just the track and a pixel on each side.
  const int labelWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + kMinimumGap;
  return {labelWidth + kTrackWidth + 2, std::max(kTrackHeight, metrics.height()) + 4};
}

QSize SkinSwitch::minimumSizeHint() const {
  return sizeHint();
}

QRect SkinSwitch::trackRect() const {
  const bool leftToRight = layoutDirection() == Qt::LeftToRight;
  const int x = leftToRight ? width() - kTrackWidth - 1 : 1;
  return {x, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight};
}

double SkinSwitch::trackOpacity() const {
  return isEnabled() ? 1.0 : 0.45;
}

// Only the track takes the mouse; a click on the label does nothing.
bool SkinSwitch::hitButton(const QPoint& pos) const {
  return trackRect().contains(pos);
}

// A state set by the owner jumps; a flip by the user (a click, which skips checkStateSet)
// animates.
void SkinSwitch::checkStateSet() {
  moveKnob(false);
}

void SkinSwitch::nextCheckState() {
  // Must come before moveKnob, which reads its target from the new state.
  setChecked(!isChecked());
  moveKnob(true);
}

void SkinSwitch::moveKnob(bool animate) {
  const double target = isChecked() ? 1.0 : 0.0;
  // A running animation would otherwise go on writing m_position over the value set below.
  m_animation.stop();
  if (!animate || Skinned::reducesMotion(this) || !isVisible()) {
    m_position = target;
    update();
    return;
  }
  // Starts from where the knob is now, so a second click halfway turns it round without a jump.
  m_animation.setStartValue(m_position);
  m_animation.setEndValue(target);
  m_animation.start();
}

void SkinSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect track = trackRect();
  const bool leftToRight = layoutDirection() == Qt::LeftToRight;

  if (!text().isEmpty()) {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect labelRect = leftToRight ? QRect(0, 0, track.left() - kMinimumGap, height())
                                        : QRect(track.right() + kMinimumGap, 0, width(), height());
    painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text());
  }

  // Set after the label is drawn: the label already has its disabled colour and would otherwise be
  // dimmed twice.
  painter.setOpacity(trackOpacity());
  QColor off = Skinned::primaryText(this);
  off.setAlphaF(0.18f);
  const QColor on = Skinned::accent(this);
  // The fill moves from the off colour to the on colour with the knob.
  const double k = m_position;
  // Alpha is blended too: halfway, with an opaque accent, it is 0.18 + 0.82 * 0.5 = 0.59.
  const QColor fill = QColor::fromRgbF(float(off.redF() + (on.redF() - off.redF()) * k),
                                       float(off.greenF() + (on.greenF() - off.greenF()) * k),
                                       float(off.blueF() + (on.blueF() - off.blueF()) * k),
                                       float(off.alphaF() + (on.alphaF() - off.alphaF()) * k));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

  const double knob = kTrackHeight - 2 * kInset;
  const double travel = kTrackWidth - 2 * kInset - knob;
  // In a right-to-left layout the knob runs the other way, so "on" is at the left end.
  const double along = leftToRight ? k : 1 - k;
  const QRectF knobRect(track.left() + kInset + travel * along, track.top() + kInset, knob, knob);
  // A faint disc, slightly larger and lower than the knob, gives the white knob an edge on a pale
  // track.
  painter.setBrush(QColor(0, 0, 0, 64));
  painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(knobRect);

  if (hasFocus()) {
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Skinned::accent(this), 1.5));
    // The radius grows by the same 1.5 as the rectangle, which keeps the focus ring parallel to
    // the track's rounded ends.
    painter.drawRoundedRect(QRectF(track).adjusted(-1.5, -1.5, 1.5, 1.5), kTrackHeight / 2.0 + 1.5, kTrackHeight / 2.0 + 1.5);
  }
}

}  // namespace tovik
