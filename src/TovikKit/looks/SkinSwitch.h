#pragma once
// The on/off switch every toggle in a skinned window is drawn as: the label, a flexible
// space, and a 38 x 22 capsule track (the skin's accent when on, primary text at 0.18 when
// off) with a white knob. The state change animates for 0.15 s unless motion is reduced.
// A disabled switch draws its track at 0.45 opacity; the label keeps its look. Only a click
// on the track, Space, or the accessible press action flips it. For accessibility it is one
// check box whose value is "On" or "Off".
//
// Main thread only.

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tovik {

class SkinSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kTrackWidth = 38;
  static constexpr int kTrackHeight = 22;

  explicit SkinSwitch(const QString& label = {}, QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  // The track's rectangle in the widget's coordinates.
  [[nodiscard]] QRect trackRect() const;
  // Where the knob is: 0 at the leading end (off) to 1 at the trailing end (on).
  [[nodiscard]] double knobPosition() const { return m_position; }
  // The track's opacity: 1 enabled, 0.45 disabled.
  [[nodiscard]] double trackOpacity() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  void moveKnob(bool animate);

  double m_position = 0;
  QVariantAnimation m_animation;
};

}  // namespace tovik
