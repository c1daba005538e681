#pragma once

#include <QImage>
#include <QProxyStyle>
#include <QRegion>
#include <QScrollBar>

#include <vector>

namespace tovik {

// The application's kind of style, drawing a tall scroll bar a band of fewer than 96 rows of pixels
// at a time. Qt's raster engine splits any fill or blend over more rows than that across its
// painting thread pool and waits for the pieces: a bar the height of the panel, drawn again
// at every scroll step, cost tens of thread wakes a step. Each band is drawn whole into a
// picture of its own (a clip would not hold: a style may set its own) and copied in; a band
// the style leaves partly see-through would not copy exactly, so then the bar is drawn as
// before. A band's picture is kept while what it shows is the same: the handle moves through
// one or two bands a step.
class BandedStyle final : public QProxyStyle {
 public:
  static constexpr int kBand = 64;

  // Over `base` (taken over), or the desktop's style when none.
  explicit BandedStyle(QStyle* base = nullptr) : QProxyStyle(base) {}

  // `widget` (a scroll bar) draws with this style from now on; the style is the widget's.
  // Nothing changes when the application's style cannot be made again by its name.
  static void apply(QWidget* widget);

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;

  // Bands drawn by the style since the start, kept pictures not counted.
  int bandsDrawn() const { return m_drawn; }
  // Whether the last bar drawn was drawn in bands (not whole, as a see-through one is).
  bool drewInBands() const { return m_inBands; }
  // The bands of a vertical bar `whole` (at `ratio`) that a handle moving from `from` to `to`
  // draws differently: those within reach of either.
  static QRegion bandsAround(const QRect& whole, const QRect& from, const QRect& to, qreal ratio);

 private:
  struct Band {
    QByteArray key;
    QImage picture;
  };
  mutable std::vector<Band> m_bands;
  mutable QByteArray m_seeThrough;
  mutable int m_drawn = 0;
  mutable bool m_inBands = false;
};

// A scroll bar that, drawn in bands, draws again at a step of its handle only the bands the
// handle leaves or enters rather than the whole bar: a scroll step moves the handle a pixel or
// so. Anything else (a range, a state, an end reached) draws it whole, as any bar does.
class BandedScrollBar final : public QScrollBar {
 public:
  explicit BandedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr) : QScrollBar(orientation, parent) {}

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect handle() const;
  bool betweenEnds() const;
  // The handle the whole bar on screen shows; null when that is not known (not drawn yet, drawn
  // in part since it moved, at an end, or not in bands): the next step draws the bar whole.
  QRect m_drawn;
};

}  // namespace tovik
