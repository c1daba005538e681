#pragma once

#include <QImage>
#include <QProxyStyle>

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

 private:
  struct Band {
    QByteArray key;
    QImage picture;
  };
  mutable std::vector<Band> m_bands;
  mutable QByteArray m_seeThrough;
  mutable int m_drawn = 0;
};

}  // namespace tovik
