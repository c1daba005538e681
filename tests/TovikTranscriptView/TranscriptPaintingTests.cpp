// How the transcript paints at each scroll step: cheaper ways of drawing must draw the same
// pixels.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <string>
#include <gtest/gtest.h>

#include "TovikKit/chat/BandedStyle.h"
#include "support/desktop/TestDesktop.h"

namespace {

using namespace tovik;

// Where two pictures of one size differ first, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b) {
  int count = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (count++ == 0) first = std::to_string(x) + "," + std::to_string(y) + " " + QColor(a.pixel(x, y)).name().toStdString() + " vs " + QColor(b.pixel(x, y)).name().toStdString();
    }
  }
  return count == 0 ? std::string("none") : std::to_string(count) + " pixels, first at " + first;
}

// Draws a scroll bar's groove half see-through, its handle solid.
class GlassStyle final : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override {
    if (control != CC_ScrollBar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    painter->fillRect(option->rect, QColor(30, 60, 200, 110));
    painter->fillRect(subControlRect(control, option, SC_ScrollBarSlider, widget), QColor(20, 20, 20));
  }
};

QImage drawn(QWidget& widget, QImage::Format format, qreal ratio = 1) {
  QImage image(widget.size() * ratio, format);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::magenta);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// A scroll bar drawn in bands looks as one drawn whole: at the top, in the middle and at the
// end, after a move of a pixel or less, at rest, with the pointer on its handle and with the
// handle held, short and tall. Its kept bands are the ones the move did not touch.
TEST(TranscriptPainting, AScrollBarDrawnInBandsLooksAsOneDrawnWhole) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  enum class Touch { none, hovered, held };
  for (const int height : {40, 95, 96, 640, 1001}) {
    QWidget window;
    window.resize(40, height);
    auto* bar = new QScrollBar(Qt::Vertical, &window);
    bar->setAttribute(Qt::WA_Hover);
    bar->setRange(0, 10'000);
    bar->setPageStep(height * 2);
    bar->setGeometry(0, 0, 16, height);
    BandedStyle::apply(bar);
    QStyle* banded = bar->style();
    ASSERT_NE(dynamic_cast<BandedStyle*>(banded), nullptr) << "the application's style made again by its name";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const Touch touch : {Touch::none, Touch::hovered, Touch::held}) {
      for (const int value : {0, 4'321, 4'330, 4'400, 10'000, 9'990, 0}) {
        bar->setValue(value);
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        const QPoint handle =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).center();
        QTest::mouseMove(touch == Touch::none ? &window : bar, touch == Touch::none ? QPoint(30, 5) : handle);
        if (touch == Touch::held) QTest::mousePress(bar, Qt::LeftButton, {}, handle);
        QApplication::processEvents();
        std::vector<QImage> pictures;
        for (QStyle* style : {QApplication::style(), banded}) {
          bar->setStyle(style);
          for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            for (const qreal ratio : {1.0, 2.0, 1.5}) pictures.push_back(drawn(*bar, format, ratio));
          }
        }
        if (touch == Touch::held) QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
        const size_t kinds = pictures.size() / 2;
        for (size_t kind = 0; kind < kinds; ++kind) {
          EXPECT_TRUE(pictures[kind] == pictures[kinds + kind])
              << firstDifference(pictures[kind], pictures[kinds + kind]) << " height " << height << " touch "
              << static_cast<int>(touch) << " value " << value << " format and ratio " << kind;
        }
        // Something was drawn: the bar is not the bare background.
        EXPECT_NE(pictures.back().pixel(8, height / 2), QColor(Qt::magenta).rgb());
      }
    }
    // A bar its style draws partly see-through is drawn whole, as before, and not asked for
    // bands again while its state stays.
    if (height == 640) {
      GlassStyle glass;
      BandedStyle glassInBands(new GlassStyle);
      int asked = -1;
      for (const int value : {1'000, 1'010, 7'000}) {
        bar->setValue(value);
        std::vector<QImage> pictures;
        for (QStyle* style : {static_cast<QStyle*>(&glass), static_cast<QStyle*>(&glassInBands)}) {
          bar->setStyle(style);
          pictures.push_back(drawn(*bar, QImage::Format_RGB32));
        }
        bar->setStyle(QApplication::style());
        EXPECT_TRUE(pictures[0] == pictures[1]) << firstDifference(pictures[0], pictures[1]) << " see-through, value " << value;
        if (asked >= 0) EXPECT_EQ(glassInBands.bandsDrawn(), asked) << "see-through, value " << value;
        asked = glassInBands.bandsDrawn();
      }
    }
    // A step of the handle draws again only the bands it covers before and after.
    if (height >= 640) {
      bar->setStyle(banded);
      bar->setValue(5'000);
      (void)drawn(*bar, QImage::Format_RGB32);
      const int before = static_cast<BandedStyle*>(banded)->bandsDrawn();
      bar->setValue(5'060);
      (void)drawn(*bar, QImage::Format_RGB32);
      const int drawnAgain = static_cast<BandedStyle*>(banded)->bandsDrawn() - before;
      EXPECT_GE(drawnAgain, 1) << "height " << height;
      EXPECT_LE(drawnAgain, 4) << "height " << height << " of " << (height + 63) / 64 << " bands";
    }
  }
}

}  // namespace
