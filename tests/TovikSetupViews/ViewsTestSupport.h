#pragma once
// What the setup views' tests share: one QApplication for the program, keys sent to whatever
// has the keyboard, controls found by their accessible names, and screenshots saved under
// $TOVIK_SCREENSHOTS for a person to look at.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovik::testing {

class WidgetApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "TovikSetupViewsTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

inline const auto* const kWidgetApplication = ::testing::AddGlobalTestEnvironment(new WidgetApplication);

// The widget with the keyboard now.
inline QWidget* focused() {
  QApplication::processEvents();
  return QApplication::focusWidget();
}

// Sends a key to whatever has the keyboard.
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = focused();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, key, modifiers);
  QApplication::processEvents();
}

inline void type(const QString& text) {
  QWidget* target = focused();
  ASSERT_NE(target, nullptr);
  QTest::keyClicks(target, text);
  QApplication::processEvents();
}

// Tabs until the control of that accessible name has the keyboard; false after `most` tabs.
inline bool tabTo(const QString& name, int most = 80) {
  for (int i = 0; i < most; ++i) {
    if (QWidget* now = focused(); now && now->accessibleName() == name) return true;
    QTest::keyClick(focused(), Qt::Key_Tab);
  }
  QWidget* now = focused();
  if (now && now->accessibleName() == name) return true;
  ADD_FAILURE() << "the keyboard is at \"" << (now ? now->accessibleName().toStdString() : "nothing") << "\" ("
                << (now ? now->metaObject()->className() : "") << ")";
  return false;
}

// In a group of choices (badges, colours) the arrows move the choice; presses Right until
// the choice of that accessible name has the keyboard.
inline bool arrowTo(const QString& name, int most = 40) {
  for (int i = 0; i < most; ++i) {
    if (QWidget* now = focused(); now && now->accessibleName() == name) return true;
    QTest::keyClick(focused(), Qt::Key_Right);
  }
  QWidget* now = focused();
  return now && now->accessibleName() == name;
}

template <typename T = QAbstractButton>
T* findNamed(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->accessibleName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

inline void saveScreenshot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QApplication::processEvents();
  widget->grab().save(folder + "/" + name + ".png");
}

}  // namespace tovik::testing
