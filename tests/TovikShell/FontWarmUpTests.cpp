// The font list read on a thread of its own while the main thread already draws text.

#include <optional>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "ShellFixture.h"
#include "TovikKit/shell/FontWarmUp.h"

namespace tovik::testing {
namespace {

// Text measured and drawn while the reading runs comes out as it does once it is over.
TEST(FontWarmUp, TextOnTheMainThreadMeanwhileComesOutAsAfter) {
  ensureApplication();
  QFont font = QApplication::font();
  font.setPixelSize(15);
  const QString words = QString::fromUtf8("Tovik (\u2022\u1d17\u2022) 12:30");
  const auto draw = [&] {
    QImage image(160, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, words);
    return image;
  };

  std::optional<FontWarmUp> reading(std::in_place);
  const int width = QFontMetrics(font).horizontalAdvance(words);
  const QImage drawn = draw();
  reading.reset();

  EXPECT_FALSE(QFontDatabase::families().isEmpty());
  EXPECT_EQ(QFontMetrics(font).horizontalAdvance(words), width);
  EXPECT_EQ(draw(), drawn);
}

}  // namespace
}  // namespace tovik::testing
