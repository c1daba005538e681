#pragma once
// The memory views on the test desktop: one QApplication for the program, the memory window
// made over a real session and memory, controls found by their accessible names, and
// screenshots saved under $TOVIK_SCREENSHOTS for a person to look at.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>

#include "MemoryViewsFixture.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/memory_views/MemoryItemRow.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {

class WidgetApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "TovikMemoryViewsDesktopTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
};

template <typename T = QAbstractButton>
T* findNamed(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->accessibleName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

inline void settle() {
  for (int i = 0; i < 6; ++i) {
    QApplication::processEvents();
    QTest::qWait(5);
  }
}

inline void click(QWidget* root, const QString& name) {
  settle();
  QAbstractButton* button = findNamed(root, name);
  ASSERT_NE(button, nullptr) << name.toStdString();
  ASSERT_TRUE(button->isEnabled()) << name.toStdString();
  // A check box takes a click on its box, at its left.
  const QPoint at = button->inherits("QCheckBox") ? QPoint(8, button->height() / 2) : button->rect().center();
  QTest::mouseClick(button, Qt::LeftButton, {}, at);
  settle();
}

inline void shoot(QWidget* widget, const QString& name) {
  settle();
  const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots");
  QDir().mkpath(folder);
  widget->grab().save(folder + "/" + name + ".png");
}

class MemoryDesktopTest : public MemoryViewsTest {
 protected:
  ~MemoryDesktopTest() override { view.reset(); }

  MemoryView& openWindow() {
    view = std::make_unique<MemoryView>(MemoryView::Parts{
        *session, *opening, access, clipboard, [this] { return accountHasIt; }, [this] { ++broughtBack; },
        [this] { return panelAnswer; }, {}});
    view->resize(560, 620);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();
    return *view;
  }

  MemoryItemRow* rowOf(const std::string& id) {
    settle();
    for (MemoryItemRow* row : view->findChildren<MemoryItemRow*>()) {
      if (row->itemID() == id && row->isVisible()) return row;
    }
    return nullptr;
  }

  // Chooses an entry of a row's actions menu.
  void choose(const std::string& id, const QString& entry) {
    MemoryItemRow* row = rowOf(id);
    ASSERT_NE(row, nullptr);
    for (QAction* action : row->actions()->menu()->actions()) {
      if (action->text() == entry) {
        ASSERT_TRUE(action->isEnabled()) << entry.toStdString();
        action->trigger();
        settle();
        return;
      }
    }
    FAIL() << "no entry " << entry.toStdString();
  }

  BriefClipboard clipboard{std::chrono::milliseconds(400)};
  std::unique_ptr<MemoryView> view;
};

}  // namespace tovik::testing
