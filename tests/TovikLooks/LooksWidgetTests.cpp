#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <set>
#include <gtest/gtest.h>

#include "Screenshots.h"
#include "TovikKit/looks/AvatarView.h"
#include "TovikKit/looks/Beat.h"
#include "TovikKit/looks/CursorBlink.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/SkinSwitch.h"
#include "TovikKit/looks/SkinTabStrip.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "TovikKit/sections/SectionWidgets.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

const Skin& builtIn(std::string_view id) {
  for (const Skin& s : SkinCatalog::all()) {
    if (s.id == id) return s;
  }
  return SkinCatalog::system();
}

// Counts the skin-change events a widget receives.
class ChangeCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == Skinned::changeEventType()) ++count;
    return false;
  }
};

std::vector<SkinTabStrip::Tab> paneTabs() {
  return {{"general", "General", "preferences-system"},
          {"voice", "Voice", "audio-input-microphone"},
          {"memory", "Memory", "drive-harddisk"}};
}

class LooksWidgets : public ::testing::Test {
 protected:
  void SetUp() override { TOVIK_REQUIRE_TEST_DESKTOP(); }
};

TEST_F(LooksWidgets, SkinReachesTheTreeAndAnEqualSkinChangesNothing) {
  QWidget root;
  auto* child = new QLabel(QStringLiteral("text"), &root);
  EXPECT_EQ(Skinned::of(child), SkinCatalog::system());
  const QFont plainFont = child->font();

  ChangeCounter counter;
  child->installEventFilter(&counter);
  Skinned::apply(&root, builtIn("terminal"));
  EXPECT_EQ(Skinned::of(child).id, "terminal");
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(child->palette().color(QPalette::Highlight), toQColor(*builtIn("terminal").accent));
  EXPECT_EQ(child->palette().color(QPalette::Window), toQColor(*builtIn("terminal").background));
  EXPECT_TRUE(QFontInfo(child->font()).fixedPitch());

  Skinned::apply(&root, builtIn("terminal"));
  EXPECT_EQ(counter.count, 1) << "an equal skin is no change";

  // Back to the system skin: nothing of the terminal is left.
  Skinned::apply(&root, SkinCatalog::system());
  EXPECT_EQ(counter.count, 2);
  // The desktop's highlight again, darkened or lightened until its words read on it (Qt's own
  // is white on a mid blue, 3.7:1): a chosen menu entry, selected text.
  const QColor highlight = child->palette().color(QPalette::Highlight);
  const QColor onHighlight = child->palette().color(QPalette::HighlightedText);
  EXPECT_NE(highlight, toQColor(*builtIn("terminal").accent));
  EXPECT_EQ(onHighlight, QApplication::palette().color(QPalette::HighlightedText));
  EXPECT_GE((RGB{highlight.redF(), highlight.greenF(), highlight.blueF()}.contrast(
                RGB{onHighlight.redF(), onHighlight.greenF(), onHighlight.blueF()})),
            kTextContrast);
  EXPECT_EQ(child->font(), plainFont);

  // A nested window skinned again wins below itself.
  auto* inner = new QWidget(&root);
  auto* deep = new QLabel(inner);
  Skinned::apply(inner, builtIn("paper"));
  EXPECT_EQ(Skinned::of(deep).id, "paper");
  EXPECT_EQ(Skinned::of(child).id, "system");
}

// Every ink text is drawn in, and every caption's tone, reads at 4.5:1 or better on every
// skin's background and on its surface as it is drawn (a see-through surface over the
// background): the raw accent (a status line) was 2.9:1 on System, the secondary grey 4.1:1 on
// light skins, and a caption's green "In use" 4.3:1 on Candy's tinted surface.
TEST_F(LooksWidgets, EveryTextInkReadsOnEverySkin) {
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  std::vector<Skin> skins(SkinCatalog::all().begin(), SkinCatalog::all().end());
  for (const Skin& skin : skins) {
    QWidget window;
    Skinned::apply(&window, skin);
    const QColor under = Skinned::background(&window);
    const QColor over = Skinned::surface(&window);
    const double a = over.alphaF();
    const RGB background = rgb(under);
    const RGB surface{over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                      over.blueF() * a + under.blueF() * (1 - a)};
    std::vector<std::pair<std::string, QColor>> inks;
    for (const TextInk role : kTextInks) inks.emplace_back("ink " + std::to_string(static_cast<int>(role)), Skinned::ink(role, &window));
    for (const CaptionTone tone : {CaptionTone::secondary, CaptionTone::error, CaptionTone::warning, CaptionTone::success}) {
      auto* caption = new Caption(QStringLiteral("In use"), tone, &window);
      inks.emplace_back("caption tone " + std::to_string(static_cast<int>(tone)), caption->palette().color(QPalette::WindowText));
    }
    for (const auto& [what, colour] : inks) {
      EXPECT_GE(rgb(colour).contrast(background), 4.5) << skin.id << " " << what << " on its background";
      EXPECT_GE(rgb(colour).contrast(surface), 4.5) << skin.id << " " << what << " on its surface";
    }
  }
}

TEST_F(LooksWidgets, SwitchFlipsOnTheTrackOnly) {
  QWidget root;
  Skinned::apply(&root, builtIn("ocean"));
  Skinned::setReducesMotion(&root, true);
  auto* control = new SkinSwitch(QStringLiteral("Speak replies"), &root);
  auto* layout = new QVBoxLayout(&root);
  layout->addWidget(control);
  root.resize(260, 40);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));

  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, control->height() / 2));
  EXPECT_FALSE(control->isChecked()) << "the label is no hit area";
  QTest::mouseClick(control, Qt::LeftButton, {}, control->trackRect().center());
  EXPECT_TRUE(control->isChecked());
  EXPECT_EQ(control->knobPosition(), 1.0) << "reduced motion moves the knob at once";

  control->setFocus();
  QTest::keyClick(control, Qt::Key_Space);
  EXPECT_FALSE(control->isChecked());

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), "Speak replies");
  EXPECT_EQ(a->text(QAccessible::Value), "Off");
  a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(control->isChecked());
  EXPECT_EQ(a->text(QAccessible::Value), "On");

  control->setEnabled(false);
  EXPECT_DOUBLE_EQ(control->trackOpacity(), 0.45);
  EXPECT_EQ(a->text(QAccessible::Value), "On");
  tovik::testing::saveScreenshot(root, QStringLiteral("switch-ocean-disabled-on"));
}

// A screen reader asks for children by the index it counted before; a scroll bar that hid in
// between left that index past the end, and Qt's own interface read past its list.
TEST_F(LooksWidgets, AScrollAreaAnswersAStaleChildIndexWithNothing) {
  QWidget root;
  auto* area = new QScrollArea(&root);
  auto* content = new QWidget;
  content->setMinimumSize(100, 2000);
  area->setWidget(content);
  area->setWidgetResizable(true);
  auto* edit = new QTextEdit(&root);
  auto* layout = new QVBoxLayout(&root);
  layout->addWidget(area);
  layout->addWidget(edit);
  root.resize(300, 400);
  Skinned::apply(&root, SkinCatalog::system());
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(area);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Client);
  ASSERT_TRUE(area->verticalScrollBar()->isVisible());
  ASSERT_EQ(a->childCount(), 2) << "the viewport and the shown scroll bar";
  EXPECT_EQ(a->child(0)->object(), area->viewport());
  EXPECT_EQ(a->child(1)->object(), area->verticalScrollBar());
  EXPECT_EQ(a->indexOfChild(a->child(1)), 1);

  content->setMinimumSize(10, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !area->verticalScrollBar()->isVisible(); }, 15000));
  EXPECT_EQ(a->childCount(), 1);
  for (int stale : {1, 2, 50, -1}) EXPECT_EQ(a->child(stale), nullptr) << "index " << stale;
  EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(area->verticalScrollBar())), -1);

  QAccessibleInterface* text = QAccessible::queryAccessibleInterface(edit);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->textInterface()) << "a text edit keeps Qt's own interface";
}

TEST_F(LooksWidgets, SwitchAnimatesUnlessMotionIsReduced) {
  QWidget root;
  auto* control = new SkinSwitch(QStringLiteral("Orb"), &root);
  (new QVBoxLayout(&root))->addWidget(control);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));
  QTest::mouseClick(control, Qt::LeftButton, {}, control->trackRect().center());
  EXPECT_LT(control->knobPosition(), 1.0) << "the knob is on its way";
  ASSERT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(control->knobPosition(), 1.0); }, 15000));
  // The owner setting the state jumps.
  control->setChecked(false);
  EXPECT_EQ(control->knobPosition(), 0.0);
}

TEST_F(LooksWidgets, TabStripSelectsAndRoundsBySkin) {
  QWidget root;
  auto* strip = new SkinTabStrip(paneTabs(), &root);
  (new QVBoxLayout(&root))->addWidget(strip);
  QSignalSpy chosen(strip, &SkinTabStrip::chosen);

  struct Row { const char* skin; double radius; };
  for (Row row : {Row{"terminal", 2}, Row{"candy", 8}, Row{"paper", 3}}) {
    Skinned::apply(&root, builtIn(row.skin));
    EXPECT_EQ(strip->cornerRadius(), row.radius) << row.skin;
  }

  strip->setSelection(QStringLiteral("nowhere"));
  for (QAbstractButton* b : strip->buttons()) EXPECT_FALSE(b->isChecked());
  root.resize(420, 80);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));

  QTest::mouseClick(strip->buttons()[1], Qt::LeftButton);
  EXPECT_EQ(strip->selection(), "voice");
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString(), "voice");
  EXPECT_TRUE(strip->buttons()[1]->isChecked());
  EXPECT_FALSE(strip->buttons()[0]->isChecked());

  strip->setSelection(QStringLiteral("general"));
  EXPECT_EQ(chosen.count(), 1) << "the owner's own change is not told back";

  strip->buttons()[0]->setFocus();
  QTest::keyClick(strip->buttons()[0], Qt::Key_Right);
  EXPECT_EQ(strip->selection(), "voice");
  EXPECT_EQ(root.focusWidget(), strip->buttons()[1]);

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(strip->buttons()[1]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::PageTab);
  EXPECT_EQ(a->text(QAccessible::Name), "Voice");
  EXPECT_TRUE(a->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(strip->buttons()[2])->state().selected);
  tovik::testing::saveScreenshot(root, QStringLiteral("tabstrip-paper"));
}

TEST_F(LooksWidgets, AvatarTakesTheSameRoomWhateverTheArt) {
  EXPECT_NEAR(AvatarView::roomFor(10).width(), 55.8, 1e-9);
  EXPECT_NEAR(AvatarView::roomFor(10).height(), 62.5, 1e-9);
  AvatarView fish(AvatarCatalog::avatar("fish"), 14);
  AvatarView robot(AvatarCatalog::avatar("robot"), 14);
  EXPECT_EQ(fish.size(), robot.size());
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&fish);
  EXPECT_EQ(a->text(QAccessible::Name), "Finn");
  EXPECT_EQ(a->role(), QAccessible::Graphic);
}

// How much of an image's width and height its opaque pixels span.
QRect inkBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 40) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

TEST_F(LooksWidgets, AvatarPictureFillsItsSquare) {
  for (int size : {22, 64}) {
    const QImage picture = AvatarPicture::image(AvatarCatalog::avatar("cat").art, size, Qt::black);
    EXPECT_EQ(picture.size(), QSize(size, size));
    const QRect ink = inkBounds(picture);
    ASSERT_FALSE(ink.isEmpty()) << size;
    EXPECT_GE(ink.width(), size * 0.7) << size;
    EXPECT_TRUE(QRect(0, 0, size, size).contains(ink));
  }
  const QImage sharp = AvatarPicture::image(AvatarCatalog::avatar("cat").art, 22, Qt::black, 2.0);
  EXPECT_EQ(sharp.size(), QSize(44, 44));
  EXPECT_FALSE(AvatarPicture::icon("x", Qt::black).availableSizes().isEmpty());
  AvatarPicture::image(AvatarCatalog::avatar("octopus").art, 128, Qt::darkBlue)
      .save(tovik::testing::screenshotPath(QStringLiteral("tray-face-octopus")));
}

// One sample card per skin: the look a person meets in every window.
TEST_F(LooksWidgets, ScreenshotsOfEverySkin) {
  QWidget sheet;
  auto* grid = new QHBoxLayout(&sheet);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  for (const Skin& skin : SkinCatalog::all()) {
    auto* card = new QWidget(&sheet);
    card->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(card);
    column->addWidget(new QLabel(QString::fromStdString(skin.name), card));
    column->addWidget(new AvatarView(AvatarCatalog::avatar(skin.id == "ocean" ? "fish" : "cat"), 12, card), 0, Qt::AlignHCenter);
    auto* on = new SkinSwitch(QStringLiteral("On"), card);
    on->setChecked(true);
    column->addWidget(on);
    column->addWidget(new SkinSwitch(QStringLiteral("Off"), card));
    column->addWidget(new QLineEdit(QStringLiteral("typed text"), card));
    auto* strip = new SkinTabStrip({{"a", "General", "preferences-system"}, {"b", "Voice", "audio-input-microphone"}}, card);
    strip->setSelection(QStringLiteral("a"));
    column->addWidget(strip);
    Skinned::apply(card, skin);
    grid->addWidget(card);
  }
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 15000));
  tovik::testing::saveScreenshot(sheet, QStringLiteral("skins"));

  // Each card wears its skin: its background, its accent on the switch that is on, and text
  // that stands out from the background.
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
  };
  const auto cards = sheet.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(cards.size(), qsizetype(SkinCatalog::all().size()));
  for (size_t i = 0; i < SkinCatalog::all().size(); ++i) {
    const Skin& skin = SkinCatalog::all()[i];
    SCOPED_TRACE(skin.id);
    QWidget* card = cards[qsizetype(i)];
    const QImage shot = card->grab().toImage();
    const QColor ground = skin.background ? toQColor(*skin.background) : card->palette().color(QPalette::Window);
    EXPECT_TRUE(near(shot.pixelColor(1, 1), ground)) << shot.pixelColor(1, 1).name().toStdString();
    const QColor text = card->palette().color(QPalette::WindowText);
    EXPECT_GT(std::abs(text.lightness() - ground.lightness()), 80) << "text hardly stands out";
    auto* on = card->findChildren<SkinSwitch*>().front();
    const QImage knob = on->grab().toImage();
    const QColor accent = Skinned::accent(card);
    bool accented = false;
    for (int y = 0; y < knob.height() && !accented; ++y) {
      for (int x = 0; x < knob.width() && !accented; ++x) accented = near(knob.pixelColor(x, y), accent);
    }
    EXPECT_TRUE(accented) << "no " << accent.name().toStdString() << " on the switch that is on";
  }
}

// A question window takes the skin of what opened it, though a window takes no colours from
// its parent by itself: its background, text, buttons and focus ring, on dark and light
// skins; one given a skin of its own keeps it.
TEST_F(LooksWidgets, AQuestionWearsTheSkinOfWhatOpenedIt) {
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
  };
  const auto contrast = [](QColor a, QColor b) {
    return RGB{a.redF(), a.greenF(), a.blueF()}.contrast(RGB{b.redF(), b.greenF(), b.blueF()});
  };
  struct Row {
    const char* name;
    Skin skin;
    bool own;  // given to the question itself, below a window with no skin
  };
  const std::vector<Row> rows{{"midnight", builtIn("midnight"), false},
                              {"paper", builtIn("paper"), false},
                              {"own", SkinCatalog::own(CustomSkinEntry{}), false},
                              {"own-on-itself", builtIn("ocean"), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget window;
    window.resize(300, 200);
    auto* inside = new QWidget(&window);
    if (!row.own) Skinned::apply(&window, row.skin);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tovik"), QStringLiteral("Close this chat?"),
                    QMessageBox::NoButton, inside);
    box.setInformativeText(QStringLiteral("Its history stays on this computer."));
    QPushButton* keep = box.addButton(QStringLiteral("Keep It"), QMessageBox::RejectRole);
    box.addButton(QStringLiteral("Close Chat"), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    if (row.own) Skinned::apply(&box, row.skin);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 15000));
    QApplication::setActiveWindow(&box);
    keep->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isActiveWindow() && keep->hasFocus(); }, 15000));
    const QImage shot = box.grab().toImage();
    tovik::testing::saveScreenshot(box, QStringLiteral("question-") + row.name);

    EXPECT_EQ(Skinned::of(&box), row.skin);
    const QColor ground = toQColor(*row.skin.background);
    EXPECT_TRUE(near(shot.pixelColor(2, 2), ground)) << shot.pixelColor(2, 2).name().toStdString();
    for (QLabel* label : box.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_GE(contrast(label->palette().color(QPalette::WindowText), ground), 4.5) << "text hard to read";
      // Drawn in that colour on that ground.
      const QImage words = label->grab().toImage();
      bool drawn = false;
      for (int y = 0; y < words.height() && !drawn; ++y) {
        for (int x = 0; x < words.width() && !drawn; ++x)
          drawn = near(words.pixelColor(x, y), label->palette().color(QPalette::WindowText));
      }
      EXPECT_TRUE(drawn) << "no text drawn in the skin's colour";
      EXPECT_TRUE(near(words.pixelColor(0, 0), ground));
    }
    for (QAbstractButton* button : box.buttons()) {
      EXPECT_EQ(button->palette().color(QPalette::Button), toQColor(*row.skin.surface));
      EXPECT_GE(contrast(button->palette().color(QPalette::ButtonText), toQColor(*row.skin.surface)), 4.5);
    }
    // The focus ring is drawn in the highlight: the skin's accent.
    EXPECT_TRUE(keep->hasFocus());
    EXPECT_EQ(keep->palette().color(QPalette::Highlight), toQColor(*row.skin.accent));
  }
}

// Text cursors stop blinking after a while without keys or clicks, and blink again at the
// next key; the desktop's blink period comes back whole, also when the keeper goes.
TEST_F(LooksWidgets, CursorsRestAfterAWhileAndBlinkAgainAtAKey) {
  const int desktop = QApplication::cursorFlashTime();
  ASSERT_GT(desktop, 0);
  QPlainTextEdit edit;
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.activateWindow();
  edit.setFocus();
  {
    CursorBlink blink(std::chrono::milliseconds(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return blink.resting(); }, 20000));
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_FALSE(blink.resting()) << "a key did not wake the cursor";
    EXPECT_EQ(QApplication::cursorFlashTime(), desktop);
    EXPECT_EQ(edit.toPlainText(), "a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return blink.resting(); }, 20000)) << "it did not rest again";
    QTest::mouseClick(edit.viewport(), Qt::LeftButton);
    EXPECT_FALSE(blink.resting()) << "a click did not wake the cursor";
    ASSERT_TRUE(QTest::qWaitFor([&] { return blink.resting(); }, 20000));
  }
  EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << "the desktop's blink was not given back";
}

// Counts its paints and keeps the pose each one drew.
class CountedFace : public LiveTovikFace {
 public:
  using LiveTovikFace::LiveTovikFace;
  int paints = 0;
  std::vector<EyeFrame> poses;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    poses.push_back(currentFrame());
    LiveTovikFace::paintEvent(event);
  }
};

// Left alone, an idle face still blinks and looks around, each drawn by its own wakes: the
// clock is moved to a moment and the face, waking by itself, draws it.
TEST_F(LooksWidgets, AnIdleFaceLeftAloneStillBlinksAndLooksAround) {
  double now = 1000;
  const double blinkAt = now + 3.7 - std::fmod(faceClock(now), 3.7) + 3.7;  // a single blink
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* small = new CountedFace(LiveTovikFace::Options{.size = 40}, &window);
  auto* large = new CountedFace(LiveTovikFace::Options{.size = 96}, &window);
  column->addWidget(small);
  column->addWidget(large);
  for (auto* face : {small, large}) face->setClock([&now] { return now; });
  now = blinkAt - 0.3;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return small->paints > 0 && large->paints > 0; }, 20000));
  const auto drawsBoth = [&](const char* what, auto pose) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return pose(small->poses.back()) && pose(large->poses.back()); }, 20000))
        << what << " was not drawn";
  };
  now = blinkAt + 0.09;
  drawsBoth("the blink's shut eyes", [](const EyeFrame& f) { return f.openness < 0.3; });
  now = blinkAt + 0.17;
  drawsBoth("the eyes open again", [](const EyeFrame& f) { return f.openness == 1; });
  const Gaze before = large->poses.back().gaze;
  now += 1.0;
  drawsBoth("the wandering gaze", [&](const EyeFrame& f) { return f.gaze != before && f.openness == 1; });
  // A face hidden stops waking; the other goes on by itself.
  small->hide();
  EXPECT_FALSE(small->isAnimating());
  EXPECT_TRUE(large->isAnimating());
  const int drawn = large->paints;
  now += 3.7;
  EXPECT_TRUE(QTest::qWaitFor([&] { return large->paints > drawn; }, 20000)) << "the shown face stopped";
}

// A resting face's eyes wander at the program's beat, the wake the shell's idle tick takes:
// with the clock moved half a second at each whole beat (between blinks), each beat draws
// the eyes somewhere new, and the face has no wakes of its own but for its next blink.
TEST_F(LooksWidgets, AnIdleFaceWandersAtTheBeatTheIdleTickShares) {
  double now = 1000;
  now += std::fmod(3.7 + 1.0 - std::fmod(faceClock(now), 3.7), 3.7);  // a second past a blink
  QWidget window;
  auto* face = new CountedFace(LiveTovikFace::Options{.size = 96}, &window);
  face->setClock([&now] { return now; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return face->paints > 0; }, 20000));
  QObject shell;  // follows as the shell's idle tick does
  int beats = 0;
  Beat::instance().follow(&shell, Beat::Pace::seconds, [&](bool whole) {
    EXPECT_TRUE(whole) << "a half beat reached a follower of whole ones";
    ++beats;
    now += 0.5;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return beats >= 1; }, 20000));
  const size_t from = face->poses.size();
  const int ticks = face->ticks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return beats >= 4 && face->poses.size() >= from + 3; }, 20000))
      << "the eyes were not drawn at the beats";
  Beat::instance().leave(&shell);
  std::set<std::pair<double, double>> gazes;
  for (size_t i = from; i < face->poses.size(); ++i) {
    gazes.insert({face->poses[i].gaze.dx, face->poses[i].gaze.dy});
    EXPECT_EQ(face->poses[i].openness, 1) << "a blink between blinks";
  }
  EXPECT_GE(gazes.size(), 3u) << "the eyes stood still";
  // Its next blink's moment (once, maybe twice) and the beats, nothing more.
  EXPECT_LE(face->ticks() - ticks, beats + 2);
}

// Whole beats reach every follower; the half ones between only those who ask; a follower
// destroyed is dropped.
TEST_F(LooksWidgets, TheBeatStrikesHalvesOnlyForThoseWhoAsk) {
  QObject wholeOnly;
  QObject halves;
  int whole = 0;
  int heardByHalves = 0;
  int wholeByHalves = 0;
  Beat& beat = Beat::instance();
  beat.follow(&wholeOnly, Beat::Pace::seconds, [&](bool isWhole) {
    EXPECT_TRUE(isWhole);
    ++whole;
  });
  beat.follow(&halves, Beat::Pace::halfSeconds, [&](bool isWhole) {
    ++heardByHalves;
    wholeByHalves += isWhole;
  });
  {
    QObject gone;
    beat.follow(&gone, Beat::Pace::halfSeconds, [](bool) {});
    EXPECT_TRUE(beat.follows(&gone));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return whole >= 3; }, 20000));
  EXPECT_EQ(wholeByHalves, whole) << "the two heard different whole beats";
  EXPECT_GE(heardByHalves - wholeByHalves, whole - 1) << "no half beats between the whole ones";
  beat.leave(&wholeOnly);
  beat.leave(&halves);
  EXPECT_FALSE(beat.follows(&halves));
}

// A follower's own next wake may move the next beat onto it, within half a step of the
// beat's own moment; the first asked in a step keeps it, and the beat still reaches everyone
// as a whole one.
TEST_F(LooksWidgets, TheNextBeatFallsWhereAFollowerPullsIt) {
  Beat& beat = Beat::instance();
  EXPECT_FALSE(beat.pull(500)) << "a beat nobody follows was pulled";
  QObject puller;
  QObject other;
  int heard = 0;
  int otherHeard = 0;
  struct Answers {
    bool tooFar = true;
    bool taken = false;
    bool again = false;
    bool elsewhere = true;
  } answers;
  beat.follow(&other, Beat::Pace::seconds, [&](bool) { ++otherHeard; });
  beat.follow(&puller, Beat::Pace::seconds, [&](bool whole) {
    EXPECT_TRUE(whole);
    if (++heard != 1) return;
    // Heard at a beat, the next one lies up to a second ahead: 1.6 s is always too far,
    // 0.5 s always near enough.
    answers.tooFar = beat.pull(1600);
    answers.taken = beat.pull(500);
    answers.again = beat.pull(500);
    answers.elsewhere = beat.pull(900);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard >= 3; }, 20000));
  EXPECT_FALSE(answers.tooFar);
  EXPECT_TRUE(answers.taken);
  EXPECT_TRUE(answers.again) << "the moment already asked for was refused";
  EXPECT_FALSE(answers.elsewhere) << "a second moment moved the pulled beat";
  EXPECT_GE(otherHeard, 3) << "a pulled beat missed a follower";
  beat.leave(&puller);
  beat.leave(&other);
}

TEST_F(LooksWidgets, LiveFaceRepaintsOnlyWhenItsPoseLooksDifferent) {
  double now = 1000;
  // Between blinks, the idle eyes drifting slowly, a blink 0.2 s ahead on the face's clock.
  now += std::fmod(3.7 + 3.5 - std::fmod(faceClock(now), 3.7), 3.7);
  CountedFace face(LiveTovikFace::Options{});
  face.setClock([&now] { return now; });
  face.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&face));
  ASSERT_TRUE(face.isAnimating());
  ASSERT_TRUE(QTest::qWaitFor([&] { return face.paints > 0; }, 15000));
  // Two of the program's beats, on each of which the face ticks too, besides its own frames.
  QObject listener;
  int beats = 0;
  Beat::instance().follow(&listener, Beat::Pace::seconds, [&](bool) { ++beats; });
  const int settled = face.paints;
  ASSERT_TRUE(QTest::qWaitFor([&] { return beats >= 2; }, 15000));
  Beat::instance().leave(&listener);
  EXPECT_LE(face.paints - settled, 1) << "a still pose was painted again";

  // Time running through a blink is drawn: each step of the clock looked at by a frame of the
  // face's, and what that frame asked for painted.
  for (int i = 0; i < 30; ++i) {
    now += 1.0 / 30;
    const int ticked = face.ticks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return face.ticks() > ticked; }, 15000)) << "step " << i;
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return face.paints - settled >= 2; }, 5000))
      << "the blink's shut and open eyes were not drawn";
}

TEST_F(LooksWidgets, FacesShownTogetherAreDrawnInTheSamePaints) {
  // Two faces started at different moments, as the chat header's and the greeting's are.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* first = new CountedFace(LiveTovikFace::Options{.size = 40}, &window);
  column->addWidget(first);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The second comes in at some moment between the first's frames.
  const int shown = first->paints;
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->paints > shown; }, 30000));
  auto* second = new CountedFace(LiveTovikFace::Options{.size = 96}, &window);
  column->addWidget(second);
  second->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->paints > 0; }, 30000));

  // Each paint of the window counts once, however many faces it draws.
  struct PaintCounter : QObject {
    int passes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::UpdateRequest) ++passes;
      return false;
    }
  } counter;
  window.installEventFilter(&counter);
  const int firstBefore = first->paints;
  const int secondBefore = second->paints;
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->paints - firstBefore >= 8; }, 30000));
  const int drawn = (first->paints - firstBefore) + (second->paints - secondBefore);
  EXPECT_LE(counter.passes, drawn * 2 / 3)
      << counter.passes << " paints of the window for " << drawn << " frames of its faces";
}

TEST_F(LooksWidgets, LiveFaceFromKeptPicturesDrawsAsWhole) {
  double now = 1000;
  now += 3.7 - std::fmod(faceClock(now), 3.7) + 1.0;  // a second past a blink
  QWidget window;
  window.setAutoFillBackground(true);
  auto* face = new LiveTovikFace(LiveTovikFace::Options{.colour = QColor("#e8735a"), .size = 96}, &window);
  face->setClock([&now] { return now; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto same = [&](const char* pose) {
    face->setKeepsPictures(true);
    const QImage kept = face->grab().toImage();
    face->setKeepsPictures(false);
    const QImage whole = face->grab().toImage();
    face->setKeepsPictures(true);
    ASSERT_EQ(kept.size(), whole.size()) << pose;
    int worst = 0;
    for (int y = 0; y < kept.height(); ++y) {
      for (int x = 0; x < kept.width(); ++x) {
        const QColor a = kept.pixelColor(x, y);
        const QColor b = whole.pixelColor(x, y);
        worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue())});
      }
    }
    // A picture laid on the window blends its soft edges once more: a step or two of a colour.
    EXPECT_LE(worst, 3) << pose << ": the kept pictures draw differently";
  };
  same("eyes open");
  now += 2.1;  // the eyes have wandered
  same("eyes wandered");
  now += 3.7 - std::fmod(faceClock(now), 3.7) + 0.09;  // the blink's shut middle
  ASSERT_LT(face->currentFrame().openness, 0.9);
  same("mid-blink");
  now += 0.08;
  ASSERT_EQ(face->currentFrame().openness, 1);
  same("open again");
}

TEST_F(LooksWidgets, LiveFaceStandsStillTheMomentMotionIsReduced) {
  QWidget window;
  auto* face = new LiveTovikFace(LiveTovikFace::Options{}, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(face->isAnimating());
  Skinned::setReducesMotion(&window, true);
  EXPECT_FALSE(face->isAnimating()) << "a still face keeps waking";
  Skinned::setReducesMotion(&window, false);
  EXPECT_TRUE(face->isAnimating()) << "the face stays still once motion is allowed again";
  window.hide();
  EXPECT_FALSE(face->isAnimating()) << "a hidden face keeps waking";
}

}  // namespace
}  // namespace tovik
