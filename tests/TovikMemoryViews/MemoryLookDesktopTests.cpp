// The memory window's look on the test desktop: rows that follow a change of skin without being
// built again, the rows' actions menu in the window's skin, and the quieter lines read on every
// skin. A screenshot of each state is kept.

#include <cstdio>

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "MemoryDesktopFixture.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "support/desktop/InkContrast.h"

namespace tovik::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

std::string hex(const QColor& colour) { return colour.name(QColor::HexArgb).toStdString(); }

template <typename T = QWidget>
T* shownWithText(QWidget* root, const QString& text) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->isVisible() && widget->property("text").toString() == text) return widget;
  }
  return nullptr;
}

// The contrast of a line as drawn in `window`: the ink it was given against the ground most
// drawn under it. The drawn pixels must show that ink (smoothed small text reaches most of it,
// and nothing stands out more).
double drawnContrast(QWidget& window, QWidget& line) {
  const QImage drawn = window.grab().toImage();
  const QRect box = QRect(line.mapTo(&window, QPoint(0, 0)) * drawn.devicePixelRatio(),
                         line.size() * drawn.devicePixelRatio())
                       .intersected(drawn.rect());
  std::map<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) ++counts[drawn.pixel(x, y) | 0xff000000u];
  const QColor ground(std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; })->first);
  const QColor ink = line.palette().color(line.foregroundRole());
  const double given = test::contrastOf(ink, ground);
  const double seen = test::inkContrast(drawn, box);
  EXPECT_LE(seen, given + 0.05) << line.property("text").toString().toStdString() << ": drawn in another colour";
  EXPECT_GE(seen, 1 + (given - 1) * 0.6) << line.property("text").toString().toStdString()
                                          << ": drawn in another colour";
  return given;
}

// Every row follows a change of skin at once: rows built before it stay (nothing is built
// again), and their words, badges and buttons take the new skin's colours and read on it.
TEST_F(MemoryDesktopTest, EveryRowFollowsAChangeOfSkinAtOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryItem teapot = keep("The green teapot is in the top cupboard", 4);
  teapot.text = "The green teapot is on the shelf";
  ASSERT_TRUE(session->memories()->update(teapot, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  const MemoryItem fern = keep("Water the fern on Sundays", 3, false, true);
  const MemoryItem recipe = keep([] {
    std::string words = "The bread recipe:";
    while (words.size() < 400) words += " flour, water, salt";
    return words;
  }(), 2);
  MemoryView& w = openWindow();
  const std::vector<std::string> ids{teapot.id, fern.id, recipe.id};
  std::vector<QPointer<MemoryItemRow>> rows;
  for (const std::string& id : ids) {
    rows.emplace_back(rowOf(id));
    ASSERT_TRUE(rows.back()) << id;
  }

  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    Skinned::apply(&w, skin);
    settle();
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(rows[i], rowOf(ids[i])) << "the row was built again";

    const QColor primary = toneColour(&w, Tone::primary);
    const QColor secondary = toneColour(&w, Tone::secondary);
    const QColor accent = toneColour(&w, Tone::accent);
    for (const QPointer<MemoryItemRow>& row : rows) {
      for (QLabel* words : row->findChildren<QLabel*>()) {
        if (words->accessibleName() != "Kept text") continue;
        EXPECT_EQ(hex(words->palette().color(QPalette::WindowText)), hex(primary))
            << words->text().left(30).toStdString();
        EXPECT_GE(drawnContrast(w, *words), 4.5) << words->text().left(30).toStdString();
      }
    }
    QLabel* badge = shownWithText<QLabel>(rows[1], "Always kept in mind");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(hex(badge->palette().color(QPalette::WindowText)), hex(secondary));
    for (const QString& title : {QString("History \u00B7 1 earlier version"), QString("Show all")}) {
      QPushButton* button = findNamed<QPushButton>(&w, title);
      ASSERT_NE(button, nullptr) << title.toStdString();
      EXPECT_EQ(hex(button->palette().color(QPalette::ButtonText)), hex(accent)) << title.toStdString();
    }
    if (skin.id == "midnight" || skin.id == "paper") shoot(&w, QString::fromStdString("memory-rows-after-switch-" + skin.id));
  }
}

// The actions menu of a row is a window of its own: it wears the memory window's skin, as the
// app's other menus do, also after the window changed its skin.
TEST_F(MemoryDesktopTest, TheRowsActionsMenuWearsTheWindowsSkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem note = keep("The door code is 1111.", 1);
  MemoryView& w = openWindow();
  for (const char* id : {"midnight", "paper", "terminal"}) {
    SCOPED_TRACE(id);
    Skinned::apply(&w, SkinCatalog::skin(id, {}));
    settle();
    MemoryItemRow* row = rowOf(note.id);
    ASSERT_NE(row, nullptr);
    QMenu* menu = row->actions()->menu();
    bool opened = false;
    QColor window, text, button;
    bool dark = false;
    QTimer::singleShot(200, [&] {
      opened = QApplication::activePopupWidget() == menu;
      if (opened) {
        window = menu->palette().color(QPalette::Window);
        text = menu->palette().color(QPalette::WindowText);
        dark = Skinned::isDark(menu);
        // The button stays down while its menu is open: drawn in the skin, not the platform's light.
        const QImage down = row->actions()->grab().toImage();
        std::map<QRgb, int> counts;
        for (int y = 0; y < down.height(); ++y)
          for (int x = 0; x < down.width(); ++x) ++counts[down.pixel(x, y)];
        button = QColor(std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; })->first);
        const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots");
        QDir().mkpath(folder);
        menu->grab().save(folder + "/memory-row-menu-" + id + ".png");
      }
      menu->close();
    });
    row->actions()->showMenu();
    settle();
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex(window), hex(Skinned::background(&w)));
    EXPECT_EQ(hex(text), hex(Skinned::primaryText(&w)));
    EXPECT_EQ(dark, Skinned::isDark(&w));
    EXPECT_EQ(button.lightnessF() < 0.5, Skinned::isDark(&w)) << "the button under its menu is " << hex(button);
  }
}

// The usage line under the search field and the lines of an empty memory read at 4.5:1 or more
// on every skin, with the window built before its skin is put on, as the program builds it.
TEST_F(MemoryDesktopTest, TheUsageLineAndTheEmptyListsWordsReadOnEverySkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const QString lines[] = {"0 notes \u00B7 0 KB in all", "Nothing kept here yet.",
                           "Tell the assistant something worth keeping, or attach a file and ask it to keep it. A file "
                           "dropped on this window is kept without being sent to the AI."};
  // The built-in skins, and the user's own over a mid-tone ground, where a blend of ground and
  // text falls short.
  std::vector<Skin> skins(SkinCatalog::all().begin(), SkinCatalog::all().end());
  CustomSkinEntry own;
  own.background = {0.45, 0.45, 0.5};
  skins.push_back(SkinCatalog::skin("custom", own));
  std::printf("%-10s %-26s %s\n", "skin", "line", "contrast");
  for (const Skin& skin : skins) {
    SCOPED_TRACE(skin.id);
    view.reset();
    MemoryView& w = openWindow();
    Skinned::apply(&w, skin);
    settle();
    for (const QString& words : lines) {
      QLabel* line = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (line = shownWithText<QLabel>(&w, words)) != nullptr; }, 20000))
          << words.toStdString();
      const double contrast = drawnContrast(w, *line);
      std::printf("%-10s %-26s %.2f:1\n", skin.id.c_str(), words.left(24).toUtf8().constData(), contrast);
      EXPECT_GE(contrast, 4.5) << words.toStdString();
    }
    if (skin.id == "midnight" || skin.id == "paper") shoot(&w, QString::fromStdString("memory-empty-" + skin.id));
  }
}

}  // namespace
}  // namespace tovik::testing
