// What a screen reader is told of the capture bar's keeping.

#include <QAccessible>
#include <QTest>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "TovikKit/looks/CaptureHost.h"

namespace tovik {
namespace {

class CaptureHeardTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    start();
    host = std::make_unique<CaptureHost>(*session, [] {});
  }
  CaptureView& view() { return host->panel().view(); }
  void type(const QString& text) { QTest::keyClicks(view().textField(), text); }

  std::unique_ptr<CaptureHost> host;
};

// A keep that fails (a full disk) is said to a screen reader as a keep that worked is: the
// bar stays open with its words, and without them a blind user cannot tell Return did nothing.
TEST_F(CaptureHeardTest, AKeepThatFailsIsSaidAsAKeepThatWorks) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  const auto said = [&] {
    QStringList notes;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(view().window());
    for (int i = 0; window && i < window->childCount(); ++i) {
      QAccessibleInterface* child = window->child(i);
      if (child && child->role() == QAccessible::Notification) notes << child->text(QAccessible::Name);
    }
    return notes;
  };
  for (const std::expected<std::string, CaptureProblem>& outcome :
       {std::expected<std::string, CaptureProblem>(std::unexpected(CaptureProblem{"That could not be kept. Try again."})),
        std::expected<std::string, CaptureProblem>("Kept for Tovik.")}) {
    const QString words = QString::fromStdString(outcome ? *outcome : outcome.error().message);
    host->model().setCapture([outcome](auto&&...) { return outcome; });
    type(QStringLiteral("Gate code is 9911"));
    QTest::keyClick(view().textField(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return said().contains(words); }, 15000))
        << words.toStdString() << " was not said; said: " << said().join("|").toStdString();
    EXPECT_TRUE(view().statusLabel()->text().endsWith(words));
    if (!outcome) view().textField()->clear();
  }
}

}  // namespace
}  // namespace tovik
