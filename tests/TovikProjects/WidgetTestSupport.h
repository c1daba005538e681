#pragma once
// What the widget tests share: one QApplication for the program, controls found by their
// accessible names, and screenshots saved under $TOVIK_SCREENSHOTS for a person to look at.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovik::testing {

// Made before any test, so the session fixtures find a widget application.
class WidgetApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "TovikProjectsDesktopTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) m_app = new QApplication(argc, argv);
  }

 private:
  QApplication* m_app = nullptr;
};

inline QAbstractButton* findButton(QWidget* root, const QString& name) {
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

// Clicks the visible, enabled button of that accessible name; fails the test without one.
inline void clickButton(QWidget* root, const QString& name) {
  QAbstractButton* button = findButton(root, name);
  ASSERT_NE(button, nullptr) << name.toStdString();
  ASSERT_TRUE(button->isEnabled()) << name.toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}

inline void saveScreenshot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  if (!widget->isVisible()) widget->show();
  QApplication::processEvents();
  widget->grab().save(folder + "/" + name + ".png");
}

}  // namespace tovik::testing
