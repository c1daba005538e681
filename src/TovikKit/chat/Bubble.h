#pragma once
// The frame of a chat message and the pieces around it: the bubble (the skin's outline,
// filled and stroked by whose message it is), the assistant's face beside a reply, the
// working dots, and the transcript's sizes and colours derived from the skin.
//
// Main thread only.

#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <optional>

#include "TovikKit/looks/Skin.h"

namespace tovik {

namespace BubbleLook {
// Inside a bubble: compact 8×5, regular 10×7, roomy 13×9.
QMargins padding(SkinDensity density);
// Above the face of a reply: the bubble's top padding.
int faceGap(SkinDensity density);
// Between rows of the transcript: compact 6, regular 10, roomy 14.
int rowSpacing(SkinDensity density);
// The skin's accent, else the platform's.
QColor accent(const QWidget* widget);
// The skin's background behind the face; none when the skin has none.
std::optional<QColor> faceBackground(const QWidget* widget);
// The skin's surface, else the text colour at 7%.
QColor surface(const QWidget* widget);
// The primary text colour at `opacity`.
QColor primary(const QWidget* widget, double opacity);
// Fills `widget` with the primary colour at `opacity` in a rounded rectangle whose corners
// are the skin's radius, at most `maxRadius` (code boxes, item cards).
void paintCard(QWidget* widget, double maxRadius, double opacity);
// A caption-sized label in the secondary text colour.
QLabel* caption(const QString& text, QWidget* parent);
}  // namespace BubbleLook

// A message bubble around a vertical column. The user's bubble (`mine`) is filled with the
// accent at 20% and outlined at 25%; any other with the surface, outlined with the text
// colour at 6%. It sets no width of its own.
class BubbleFrame : public QWidget {
  Q_OBJECT

 public:
  explicit BubbleFrame(bool mine, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return m_column; }
  bool mine() const { return m_mine; }
  // The pixels its fill covers opaquely, away from the outline and its soft edges: what it
  // shows there is its own whatever lies beneath. Empty when the fill is see-through.
  QRegion opaqueInterior() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void restyle();
  std::array<double, 4> corners(QSize size) const;
  const bool m_mine;
  QVBoxLayout* m_column;
  // The last interior worked out, and for what size, corners, fill and padding.
  mutable QRegion m_interior;
  mutable QSize m_interiorSize;
  mutable std::array<double, 4> m_interiorCorners{};
  mutable QRgb m_interiorFill = 0;
  mutable QRect m_interiorContent;
};

// The assistant's face, 26 across: at rest, or thinking (the eyes look about while a turn
// runs, still with reduce motion).
class BubbleFace : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 26;
  explicit BubbleFace(bool thinking, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(kSize, kSize); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const bool m_thinking;
  QTimer m_tick;
};

// Three dots that wave in the accent colour while the assistant works; at rest with reduce
// motion.
class BubbleTypingDots : public QWidget {
  Q_OBJECT

 public:
  explicit BubbleTypingDots(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(30, 14); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer m_tick;
};

}  // namespace tovik
