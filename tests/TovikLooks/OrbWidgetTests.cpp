#include <QAccessible>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>
#include <cmath>
#include <map>

#include "DropCases.h"
#include "Screenshots.h"
#include "Storage/Preferences.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/HostileX.h"
#include "support/desktop/InkContrast.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

// A fake clock the orb and the test share.
struct FakeClock {
  double now = 978307200.0 + 1000;  // 1000 s into the face clock's hour
};

class OrbWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    ASSERT_TRUE(home.isValid());
    defaults = std::make_unique<Preferences>(std::filesystem::path(home.path().toStdString()) / "Preferences.json");
    orb = std::make_unique<OrbWindow>(*defaults, OrbWindow::Hooks{[this] { ++opened; },
                                                                  [this](auto files, auto pictures) {
                                                                    droppedFiles = std::move(files);
                                                                    droppedPictures = std::move(pictures);
                                                                  }});
    orb->setClock([this] { return clock.now; });
  }

  QPoint centre() const { return QPoint(OrbView::kFrame / 2, OrbView::kFrame / 2); }

  void drag(QPoint by) {
    QTest::mousePress(orb.get(), Qt::LeftButton, {}, centre());
    QTest::mouseMove(orb.get(), centre() + by);
    QTest::mouseRelease(orb.get(), Qt::LeftButton, {}, centre() + by);
  }

  void dropOn(QMimeData& mime) {
    const testing::Dropped dropped = testing::dropOn(*orb, centre(), mime);
    lastDropEntered = dropped.entered;
    lastDropAccepted = dropped.accepted;
    lastDropAction = dropped.action;
  }

  QTemporaryDir home;
  std::unique_ptr<Preferences> defaults;
  std::unique_ptr<OrbWindow> orb;
  FakeClock clock;
  int opened = 0;
  std::vector<std::filesystem::path> droppedFiles;
  std::vector<DroppedPicture> droppedPictures;
  bool lastDropEntered = false;
  bool lastDropAccepted = false;
  Qt::DropAction lastDropAction = Qt::IgnoreAction;

  // Shown and at its place: the window manager reports the place a moment after the window
  // is mapped (the origin until then), later still on a loaded machine.
  bool shownInPlace() {
    orb->showOrb();
    if (!QTest::qWaitForWindowExposed(orb.get(), 15000)) return false;
    for (int waited = 0; waited < 100 && orb->pos() == QPoint(0, 0); ++waited) QTest::qWait(50);
    return true;
  }
};

TEST_F(OrbWidgets, AppearsInTheCornerClicksAndHides) {
  ASSERT_TRUE(shownInPlace());
  const Rect screen = OrbWindow::screens().front();
  EXPECT_EQ(orb->orbRect().x, screen.maxX() - 88);
  EXPECT_EQ(orb->orbRect().y, screen.minY() + 24);
  EXPECT_FALSE(orb->presence().peek());
  EXPECT_EQ(orb->view().look().word, "here!");
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-here"));

  // Showing again changes nothing.
  const double shown = orb->presence().shownAt();
  clock.now += 5;
  orb->showOrb();
  EXPECT_EQ(orb->presence().shownAt(), shown);

  drag({3, -3});
  EXPECT_EQ(opened, 1) << "a 3-point wobble is a click";
  QTest::mouseClick(orb.get(), Qt::LeftButton, {}, centre() + QPoint(40, 0));
  EXPECT_EQ(opened, 1) << "the glow margin takes no clicks";

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(orb.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), "Open Tovik");
  // The name says what the orb shows.
  const std::pair<OrbAttention, QString> shows[] = {
      {OrbAttention::question(), "Open Tovik. A question waits for your answer."},
      {OrbAttention::done(), "Open Tovik. A reply is ready."},
      {OrbAttention::label("Team sync in 5 min"), "Open Tovik. Team sync in 5 min"},
  };
  for (const auto& [attention, name] : shows) {
    orb->presence().setAttention(attention);
    EXPECT_EQ(a->text(QAccessible::Name), name);
  }
  orb->presence().setAttention(std::nullopt);
  EXPECT_EQ(a->text(QAccessible::Name), "Open Tovik");
  a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened, 2);

  orb->hide();
  EXPECT_FALSE(orb->view().isAnimating()) << "no timer runs for a hidden orb";
}

TEST_F(OrbWidgets, DraggedPastAnEdgePeeksAndComesBackThere) {
  ASSERT_TRUE(shownInPlace());
  Skinned::setReducesMotion(orb.get(), true);  // the settle lands at once
  const Rect screen = OrbWindow::screens().front();
  // 20 points of the orb past the right edge.
  const int by = int(screen.maxX() - 44 - orb->orbRect().x);
  drag({by, -200});
  EXPECT_EQ(opened, 0) << "a drag never opens";
  ASSERT_EQ(orb->presence().peek(), OrbPeek::Edge::right);
  EXPECT_NEAR(orb->orbRect().maxX() - screen.maxX(), 28.8, 1.0);
  const auto saved = defaults->string(OrbWindow::kOriginKey);
  ASSERT_TRUE(saved);
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-peeking-right"));

  orb->hide();
  orb->presence().setPeek(std::nullopt);
  orb->showOrb();
  EXPECT_EQ(orb->presence().peek(), OrbPeek::Edge::right);
  // Windows sit on whole pixels.
  EXPECT_NEAR(orb->orbRect().x, OrbPlacement::pointFromText(*saved).x, 0.5);
  EXPECT_NEAR(orb->orbRect().y, OrbPlacement::pointFromText(*saved).y, 0.5);

  // A drag off a peeking orb brings the normal eyes back at once.
  QTest::mousePress(orb.get(), Qt::LeftButton, {}, centre());
  QTest::mouseMove(orb.get(), centre() + QPoint(-4, 0));
  EXPECT_FALSE(orb->presence().peek());
  QTest::mouseMove(orb.get(), centre() + QPoint(-300, 0));
  QTest::mouseRelease(orb.get(), Qt::LeftButton, {}, centre() + QPoint(-300, 0));
  EXPECT_FALSE(orb->presence().peek());
}

// A screen gone while the orb shows (the test desktop can't unplug a monitor, so the screens'
// signal is sent as Qt sends it then): an orb left off the screens goes back to its place.
TEST_F(OrbWidgets, AChangeOfScreensBringsTheOrbBackToItsPlace) {
  ASSERT_TRUE(shownInPlace());
  const QPoint home = orb->pos();
  const QRect area = QGuiApplication::primaryScreen()->geometry();
  orb->move(area.right() + 300, area.top() + 100);  // where a screen to the right was
  ASSERT_TRUE(QTest::qWaitFor([&] { return orb->pos().x() > area.right(); }, 5000));
  Q_EMIT qApp->screenRemoved(QGuiApplication::primaryScreen());
  EXPECT_TRUE(QTest::qWaitFor([&] { return orb->pos() == home; }, 5000))
      << orb->pos().x() << "," << orb->pos().y() << " not " << home.x() << "," << home.y();
}

// The place a drag leaves goes through the shell's keeping, which tells of a write the disk
// refused and writes it again, never straight to the file with its failure dropped.
TEST_F(OrbWidgets, AMovedOrbsPlaceIsKeptThroughTheShell) {
  std::vector<std::pair<std::string, JSONValue>> kept;
  orb = std::make_unique<OrbWindow>(*defaults, OrbWindow::Hooks{.open = [] {},
                                                                .dropped = [](auto, auto) {},
                                                                .keep = [&](const char* key, JSONValue value) {
                                                                  kept.emplace_back(key, std::move(value));
                                                                }});
  orb->setClock([this] { return clock.now; });
  ASSERT_TRUE(shownInPlace());
  drag({-120, -80});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, OrbWindow::kOriginKey);
  ASSERT_TRUE(kept[0].second.stringValue());
  EXPECT_NEAR(OrbPlacement::pointFromText(*kept[0].second.stringValue()).x, orb->orbRect().x, 0.5);
  EXPECT_FALSE(defaults->string(OrbWindow::kOriginKey));
}

TEST_F(OrbWidgets, DropsAreCopiesAndUselessOnesAreRefused) {
  ASSERT_TRUE(shownInPlace());
  const std::filesystem::path folder = home.path().toStdString();
  for (const testing::DropCase& drop : testing::dropCases()) {
    SCOPED_TRACE(drop.name);
    droppedFiles.clear();
    droppedPictures.clear();
    QMimeData mime;
    testing::fill(mime, drop, folder);
    dropOn(mime);
    EXPECT_EQ(lastDropAccepted, !drop.refused());
    if (!drop.refused()) EXPECT_EQ(lastDropAction, Qt::CopyAction) << "never a move";
    std::vector<std::filesystem::path> files;
    for (const std::string& name : drop.takenFiles) files.push_back(folder / name);
    EXPECT_EQ(droppedFiles, files);
    ASSERT_EQ(droppedPictures.size(), drop.takenPicture ? 1u : 0u);
    if (drop.takenPicture) EXPECT_EQ(droppedPictures[0].name, "Pasted image");
    // A drop let in ends the hover; one refused as it came ends it when the drag leaves.
    if (lastDropEntered) EXPECT_FALSE(orb->presence().hovering());
  }
}

// A drag from another program is read off the GUI thread: a source that answers gives its
// files; one that never answers, or never stops sending, leaves the GUI thread answering, and
// the drop ends within its time limit with a sentence. The source is told the drop is done.
TEST_F(OrbWidgets, ADropFromAnotherProgramNeverWaitsOnItsSourceOnTheGUIThread) {
  ASSERT_TRUE(shownInPlace());
  using Answer = test::DragSource::Answer;
  struct Case {
    const char* name;
    Answer answer;
    int finished;  // what the source is told: 1 taken, 0 refused
    const char* said;
    std::vector<std::filesystem::path> files;
  };
  const std::vector<Case> cases = {
      {"answers", Answer::bytes, 1, nullptr, {"/tmp/kept.pdf"}},
      {"never answers", Answer::never, 0, DropOffers::kNoAnswer, {}},
      {"never stops sending", Answer::endless, 0, DropOffers::kTooLarge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    droppedFiles.clear();
    QToolTip::hideText();
    test::DragSource source(c.answer, {"text/uri-list"}, "file:///tmp/kept.pdf\r\n");
    ASSERT_TRUE(source.owns);
    const QPoint at = orb->mapToGlobal(centre());
    source.dragOver(static_cast<uint32_t>(orb->winId()), at.x(), at.y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(source.accepted); }, 15000));
    // A beat of the GUI thread: it goes on while the source holds the drop.
    int beats = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
    beat.start(20);
    source.drop();
    // The source is told first, then the outcome reaches the orb.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.finished != -1; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.said ? QToolTip::text() == QString::fromLatin1(c.said) : droppedFiles == c.files; }, 15000))
        << QToolTip::text().toStdString();
    if (c.answer == Answer::never) {
      EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
    }
    EXPECT_EQ(source.finished, c.finished);
    EXPECT_EQ(droppedFiles, c.files);
    if (c.answer == Answer::endless) {
      EXPECT_GT(source.pieces, 0);
    }
    EXPECT_FALSE(orb->presence().hovering());
  }
}

TEST_F(OrbWidgets, DrawsAFrameOnlyWhenWhatItShowsChanges) {
  ASSERT_TRUE(shownInPlace());
  clock.now += 10;  // calm, between blinks
  orb->view().update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return orb->view().framesDrawn() > 0 && orb->view().isAnimating(); }, 5000));
  // Settled once it wakes without drawing (the word "here!" going, the window reshaping).
  for (int tries = 0; tries < 10; ++tries) {
    const int before = orb->view().framesDrawn();
    const int woke = orb->view().ticks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return orb->view().ticks() > woke; }, 5000));
    if (orb->view().framesDrawn() == before) break;
  }
  // The clock stands still: the orb wakes as a calm one does, but has nothing new to draw.
  const int drawn = orb->view().framesDrawn();
  const int ticks = orb->view().ticks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return orb->view().ticks() >= ticks + 3; }, 5000));
  EXPECT_EQ(orb->view().framesDrawn(), drawn) << "the same frame was drawn again";

  // Time moving on is drawn.
  clock.now += 1.5;
  EXPECT_TRUE(QTest::qWaitFor([&] { return orb->view().framesDrawn() > drawn; }, 5000));
}

// A calm orb left alone still breathes, wanders and blinks: the blink by its own wakes, the
// rest at the beat; it rests while the screen is covered and goes on after.
TEST_F(OrbWidgets, ACalmOrbLeftAloneStillBlinksAndRestsWhileCovered) {
  ASSERT_TRUE(shownInPlace());
  clock.now += 10;  // calm
  const double t = faceClock(clock.now);
  clock.now += 3.7 - std::fmod(t, 3.7) - 0.5;  // half a second before a blink
  orb->view().update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return orb->view().isAnimating() && orb->view().eyeFrame().openness == 1; }, 5000));
  const auto drawsAfter = [&](double seconds) {
    const int before = orb->view().framesDrawn();
    clock.now += seconds;
    return QTest::qWaitFor([&] { return orb->view().framesDrawn() > before; }, 20000);
  };
  EXPECT_TRUE(drawsAfter(0.59)) << "the blink's shut eyes were not drawn";
  EXPECT_LT(orb->view().eyeFrame().openness, 0.3);
  EXPECT_TRUE(drawsAfter(0.08)) << "the eyes did not open again";
  EXPECT_EQ(orb->view().eyeFrame().openness, 1);
  EXPECT_TRUE(drawsAfter(0.5)) << "the glow and the gaze stood still at the beat";

  orb->view().setPaused(true);
  EXPECT_FALSE(orb->view().isAnimating()) << "a covered orb keeps waking";
  const int drawn = orb->view().framesDrawn();
  orb->view().setPaused(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return orb->view().framesDrawn() > drawn && orb->view().isAnimating(); }, 20000))
      << "the orb did not go on once uncovered";
}

// The pictures the calm orb keeps (glow, disc, the still eyes' whites) give the same pixels
// as a frame drawn from scratch, in each state that uses them and in one that does not.
TEST_F(OrbWidgets, KeptPicturesDrawTheSameAsFromScratch) {
  ASSERT_TRUE(shownInPlace());
  OrbFacts facts;
  facts.skin = SkinCatalog::skin("midnight", {}).withAssistantAccent("coral", true);
  orb->view().setFacts(facts);
  const auto same = [&](const char* state) {
    orb->view().setKeepsPictures(true);
    const QImage kept = orb->view().grab().toImage();
    orb->view().setKeepsPictures(false);
    const QImage fresh = orb->view().grab().toImage();
    orb->view().setKeepsPictures(true);
    EXPECT_FALSE(kept.isNull()) << state;
    EXPECT_TRUE(kept == fresh) << state << ": the kept pictures draw differently";
  };
  clock.now += 10;  // calm, eyes open between blinks
  ASSERT_EQ(orb->view().eyeFrame().openness, 1);
  same("open eyes");
  clock.now += 0.37;  // the eyes have wandered and the glow breathed on
  ASSERT_EQ(orb->view().eyeFrame().openness, 1);
  same("open eyes later");
  clock.now += 200;  // dozing
  ASSERT_TRUE(orb->view().look().asleep);
  same("asleep");
  orb->presence().setPeek(OrbPeek::Edge::left);
  same("asleep, peeking");
  orb->presence().setTouchedAt(clock.now);
  same("peeking");
  orb->presence().setPeek(std::nullopt);
  orb->presence().setHovering(true);
  same("hovered");
}

// Run counts of Qt's pooled threads, by thread id, from /proc.
std::map<QString, qint64> pooledThreadRuns() {
  std::map<QString, qint64> runs;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
    QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
    if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)) continue;
    if (!comm.readAll().startsWith("Thread (pooled")) continue;
    const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
    if (fields.size() >= 3) runs[id] = fields[2].toLongLong();
  }
  return runs;
}

// The calm orb meets each glow strength once; making its pictures stays on the GUI thread,
// so no pooled thread wakes for them.
TEST_F(OrbWidgets, MakingTheGlowPicturesWakesNoOtherThread) {
  ASSERT_TRUE(shownInPlace());
  clock.now += 10;  // calm, eyes open between blinks
  ASSERT_EQ(orb->view().eyeFrame().openness, 1);
  // Idle pooled threads left by earlier work wake once to end when they expire; ended now,
  // any pooled thread that runs below was woken by the pictures.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  const auto before = pooledThreadRuns();
  OrbFacts facts;
  for (const char* skin : {"midnight", "paper"}) {
    for (const auto level : {OrbGlow::Level::subtle, OrbGlow::Level::normal, OrbGlow::Level::strong}) {
      facts.skin = SkinCatalog::skin(skin, {}).withAssistantAccent("coral", true);
      facts.glow = level;
      orb->view().setFacts(facts);  // new pictures for each
      EXPECT_FALSE(orb->view().grab().toImage().isNull());
    }
  }
  // One that ended meanwhile was ending anyway; one started or run again was woken.
  for (const auto& [id, runs] : pooledThreadRuns()) {
    const auto was = before.find(id);
    EXPECT_TRUE(was != before.end() && was->second == runs) << "pooled thread " << id.toStdString()
                                                            << " woke to make the orb's pictures";
  }
}

// A calm orb breathes through its glow levels over a driven clock, with a compositor and
// without. Without one only the disc shows, and a breath redraws only the disc.
TEST_F(OrbWidgets, TheCalmGlowBreathesAndRedrawsOnlyWhatShows) {
  ASSERT_TRUE(shownInPlace());
  struct Painted : QObject {
    QRegion all;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) all += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } painted;
  OrbView& view = orb->view();
  OrbFacts facts;
  facts.skin = SkinCatalog::skin("midnight", {}).withAssistantAccent("coral", true);
  view.setFacts(facts);
  view.installEventFilter(&painted);
  const QRect disc(OrbView::kFrame / 2 - 34, OrbView::kFrame / 2 - 34, 68, 68);
  const QPoint onRing(OrbView::kFrame / 2, OrbView::kFrame / 2 - 30);
  for (const bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "composited" : "no compositor");
    view.setComposited(composited);
    clock.now += 10;  // calm
    // Steps of 0.4 s from 0.1 s into a breath: each lands on another glow level.
    clock.now += 3.2 - std::fmod(faceClock(clock.now), 3.2) + 0.1 - 0.4;
    const int settled = view.framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() > settled && view.isAnimating(); }, 30000));
    painted.all = {};
    QRegion shown;
    int lowest = 255;
    int highest = 0;
    for (int step = 0; step < 8; ++step) {
      const int frames = view.framesDrawn();
      clock.now += 0.4;
      ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() > frames; }, 30000)) << "step " << step;
      shown += painted.all;
      const int ring = qGray(view.grab().toImage().pixel(onRing));
      painted.all = {};  // not the grab's own paint
      lowest = std::min(lowest, ring);
      highest = std::max(highest, ring);
    }
    EXPECT_GT(highest - lowest, 10) << "the ring did not follow the breathing glow";
    if (composited) {
      EXPECT_FALSE(disc.contains(shown.boundingRect())) << "the glow around the disc was not redrawn";
    } else {
      EXPECT_TRUE(disc.contains(shown.boundingRect())) << "redrew what the window does not show";
    }
  }
}

TEST_F(OrbWidgets, EachStateIsDrawnAndPictured) {
  ASSERT_TRUE(shownInPlace());
  OrbFacts facts;
  facts.skin = SkinCatalog::skin("midnight", {}).withAssistantAccent("coral", true);
  orb->view().setFacts(facts);
  clock.now += 10;
  const auto picture = [&] { return orb->view().grab().toImage(); };
  const QImage resting = picture();
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-resting"));
  EXPECT_TRUE(orb->view().isAnimating()) << "the calm glow breathes";
  // Every state shows at the same moment as the resting picture, so only the state differs.
  const auto differs = [&](const char* state) { EXPECT_NE(picture(), resting) << state << " looks like resting"; };

  orb->presence().setHovering(true);
  differs("hovered");
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-hovered"));
  orb->presence().setHovering(false);
  EXPECT_EQ(picture(), resting) << "hovering left a trace";

  orb->presence().setAttention(OrbAttention::note("your day"));
  differs("with a note");
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-note"));
  orb->presence().setAttention(std::nullopt);

  facts.mood = AvatarMood::speaking;
  orb->view().setFacts(facts);
  differs("speaking");
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-speaking"));
  facts.mood = AvatarMood::idle;
  orb->view().setFacts(facts);
  EXPECT_EQ(picture(), resting) << "speaking left a trace";

  clock.now += 200;  // untouched for minutes: dozing
  EXPECT_TRUE(orb->view().look().asleep);
  differs("asleep");
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-asleep"));

  orb->presence().setPeek(OrbPeek::Edge::left);
  tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-peeking-left"));

  // Still under reduced motion with nothing to tell: no timer at all.
  orb->presence().setPeek(std::nullopt);
  orb->presence().setTouchedAt(clock.now);
  clock.now += 3;
  Skinned::setReducesMotion(orb.get(), true);
  orb->view().update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return orb->view().isAnimating(); }, 15000)) << "one timer for the doze ahead";
  clock.now += 200;
  orb->presence().setAttention(OrbAttention::label("in 5 min"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !orb->view().isAnimating(); }, 15000)) << "a timer with nothing to tell";
  tovik::testing::saveScreenshot(*orb, QStringLiteral("orb-window-label"));
}

// The orb's word reads in its bubble on every skin, as drawn: 4.5:1 or better.
TEST_F(OrbWidgets, TheWordInItsBubbleReadsOnEverySkin) {
  ASSERT_TRUE(shownInPlace());
  orb->presence().setAttention(OrbAttention::label("in 5 min"));
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    OrbFacts facts;
    facts.skin = skin;
    orb->view().setFacts(facts);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !orb->view().bubbleRect().isEmpty(); }, 15000));
    const QImage shot = orb->view().grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Inside the bubble's straight middle, clear of its round ends and what lies around it.
    const QRectF bubble = orb->view().bubbleRect();
    const QRectF middle = bubble.adjusted(bubble.height() / 2, 1, -bubble.height() / 2, -1);
    const QRect patch(QRectF(middle.topLeft() * ratio, middle.size() * ratio).toAlignedRect());
    EXPECT_GE(test::inkContrast(shot, patch), 4.5);
    tovik::testing::saveScreenshot(orb->view(), QStringLiteral("orb-word-") + QString::fromStdString(skin.id));
  }
}

}  // namespace
}  // namespace tovik
