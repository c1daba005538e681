// The session bus and the font list made ready on threads of their own while the main thread
// already makes widgets and draws text.

#include <optional>

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "TovikKit/shell/DesktopWarmUp.h"

namespace tovik::testing {
namespace {

// Qt's shared session bus connection, looked up without making it.
bool sessionBusMade() { return QDBusConnection(QStringLiteral("qt_default_session_bus")).isConnected(); }

// Text measured and drawn while the reading runs comes out as it does once it is over.
TEST(DesktopWarmUp, TextOnTheMainThreadMeanwhileComesOutAsAfter) {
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

  std::optional<DesktopWarmUp> reading(std::in_place);
  const int width = QFontMetrics(font).horizontalAdvance(words);
  const QImage drawn = draw();
  reading.reset();

  EXPECT_FALSE(QFontDatabase::families().isEmpty());
  EXPECT_EQ(QFontMetrics(font).horizontalAdvance(words), width);
  EXPECT_EQ(draw(), drawn);
}

// The session bus is connected by the warm-up, not left to the first widget on the main thread.
TEST(DesktopWarmUp, TheSessionBusIsConnectedOffTheMainThread) {
  ASSERT_FALSE(sessionBusMade()) << "connected before the warm-up";
  { const DesktopWarmUp warmUp; }
  EXPECT_TRUE(sessionBusMade());

}

}  // namespace
}  // namespace tovik::testing
