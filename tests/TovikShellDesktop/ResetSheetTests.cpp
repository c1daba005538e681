// The reset sheet: the typed word, the owner's confirmation before anything happens, the
// toggles handed to the reset, a failure shown, and copying the memory key first.
#include <algorithm>
#include <map>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/shell/ResetSheet.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

// Finds the first descendant of type T whose accessible name or "text" property equals the name
// exactly, or gives nullptr. A line edit's "text" is what has been typed into it, so the tests
// look the field up by its accessible name, which goes on matching while its content changes.
// Hidden widgets are found too, so visibility has to be checked separately.
template <typename T>
T* named(QWidget& root, const QString& name) {
  for (T* widget : root.findChildren<T*>()) {
    if (widget->accessibleName() == name || widget->property("text").toString() == name) return widget;
  }
  return nullptr;
}

TEST(ResetSheetState, OnlyTheWordItselfAllowsErasing) {
  // Case and surrounding spaces count: "reset", "RESET " and " RESET" are all turned down. The
  // last row has the right word but a reset already under way, so the word alone is not enough.
  struct Row {
    const char* typed;
    bool working;
    bool allowed;
  } rows[] = {{"RESET", false, true}, {"reset", false, false}, {"RESET ", false, false},
              {" RESET", false, false}, {"", false, false},     {"RESET", true, false}};
  for (const Row& row : rows) {
    ResetSheetState state;
    state.typed = row.typed;
    state.working = row.working;
    EXPECT_EQ(state.canErase(), row.allowed) << "'" << row.typed << "' working " << row.working;
  }
}

// What the fake parts were asked to do, and how they are to answer. The lambdas made by parts()
// hold a reference to it, so it has to be declared before the sheet and outlive it.
struct Calls {
  std::vector<std::string> reasons;
  // Read at each owner check, so a test can refuse one click and confirm the next on the same
  // sheet. Unless a test sets it, the owner refuses.
  bool confirm = false;
  // The check could not be made, for this reason.
  std::optional<OwnerCheckProblem> problem;
  // One pair for each run started: whether the account is to be deleted, then whether the memory
  // folder is.
  std::vector<std::pair<bool, bool>> runs;
  int copies = 0;
};

// Builds a sheet's dependencies out of fakes that answer before they return. A click on the erase
// button has therefore gone through the owner check and the run by the time mouseClick returns,
// and the tests can look at the result without waiting. A test that needs a run to stay under way
// replaces `run` afterwards.
ResetSheet::Parts parts(Calls& calls, bool signedIn, std::optional<std::string> elsewhere) {
  ResetSheet::Parts made;
  made.signedIn = signedIn;
  made.memoryOpen = true;
  made.elsewhere = std::move(elsewhere);
  made.confirmOwner = [&calls](const std::string& reason, std::function<void(OwnerAnswer)> done) {
    calls.reasons.push_back(reason);
    // Passes the check's problem on beside the answer, so a refusal (no problem) and a check that
    // could not be made (a problem set) reach the sheet as different answers, though both leave
    // `confirmed` false.
    done(OwnerAnswer{.confirmed = calls.confirm, .problem = calls.problem, .detail = {}});
  };
  made.copyKey = [&calls] {
    ++calls.copies;
    return true;
  };
  // Ends every run with a failure, which leaves the sheet open with a problem to show and no
  // longer working.
  made.run = [&calls](bool account, bool memory, ResetSheet::Progress, ResetSheet::Done done) {
    calls.runs.push_back({account, memory});
    done("Your account could not be deleted (no answer from the service). Nothing was erased.");
  };
  return made;
}

TEST(ResetSheet, ErasesOnlyAfterTheWordAndTheOwnerAndShowsAFailure) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Calls calls;
  // Signed in and with a memory folder elsewhere, so both toggles have a reason to be there.
  ResetSheet sheet(parts(calls, true, "/home/someone/Sync/Tovik Memory"));
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QPushButton* erase = named<QPushButton>(sheet, "Erase everything and restart");
  ASSERT_NE(erase, nullptr);
  EXPECT_FALSE(erase->isEnabled());

  QTest::keyClicks(named<QLineEdit>(sheet, "Type RESET to go on:"), "reset");
  EXPECT_FALSE(erase->isEnabled());
  // keyClicks adds to what the field already holds; without clearing it the field would read
  // "resetRESET" and the button would stay disabled.
  named<QLineEdit>(sheet, "Type RESET to go on:")->clear();
  QTest::keyClicks(named<QLineEdit>(sheet, "Type RESET to go on:"), "RESET");
  EXPECT_TRUE(erase->isEnabled());
  named<QCheckBox>(sheet, "Also delete my account")->setChecked(true);

  // Refused by the owner: nothing runs and the sheet can be used again.
  QTest::mouseClick(erase, Qt::LeftButton);
  // Comparing the whole list also shows that the owner was asked once, by the click, and not while
  // the word was typed or the box ticked.
  EXPECT_EQ(calls.reasons, std::vector<std::string>{"erase everything Tovik keeps"});
  EXPECT_TRUE(calls.runs.empty());
  EXPECT_FALSE(sheet.state().working);
  EXPECT_TRUE(erase->isEnabled());

  // The typed word and the ticked box are left from the refused attempt, so this second click
  // shows that a refusal costs the user nothing already entered.
  calls.confirm = true;
  QTest::mouseClick(erase, Qt::LeftButton);
  // Has to stop the test on failure, since the next line reads the first element.
  ASSERT_EQ(calls.runs.size(), 1u);
  EXPECT_EQ(calls.runs[0], std::make_pair(true, false)) << "the account ticked, the memory folder not";
  // Has to stop the test on failure, since the next line dereferences the problem to look up its
  // label.
  ASSERT_TRUE(sheet.state().problem.has_value());
  EXPECT_TRUE(named<QLabel>(sheet, QString::fromStdString(*sheet.state().problem))->isVisible());
  EXPECT_FALSE(sheet.state().working);
  testing::screenshot(sheet, "reset-sheet-failed");
}

TEST(ResetSheet, ShowsEachStepWhileTheResetRunsAndThenWhatFailed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Calls calls;
  calls.confirm = true;
  ResetSheet::Parts made = parts(calls, true, std::nullopt);
  ResetSheet::Progress progress;
  ResetSheet::Done done;
  // Keeps both callbacks instead of answering, so the sheet stays in its working state until the
  // test calls `done`. The owner check still answers at once, through the fake from parts().
  made.run = [&](bool, bool, ResetSheet::Progress told, ResetSheet::Done finish) {
    progress = std::move(told);
    done = std::move(finish);
  };
  ResetSheet sheet(std::move(made));
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QTest::keyClicks(named<QLineEdit>(sheet, "Type RESET to go on:"), "RESET");
  QPushButton* erase = named<QPushButton>(sheet, "Erase everything and restart");
  QTest::mouseClick(erase, Qt::LeftButton);
  ASSERT_TRUE(progress && done) << "the run returns at once and answers later";
  progress("Signing out…");
  EXPECT_TRUE(sheet.state().working);
  EXPECT_FALSE(erase->isEnabled());
  // Looked up while the step is its text, and the pointer is kept: the check after `done` is then
  // about this same label being hidden, whatever text it holds by then.
  QLabel* step = named<QLabel>(sheet, "Signing out…");
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->isVisible());
  testing::screenshot(sheet, "reset-sheet-working");
  const std::string failed = "Tovik could not erase everything: /data/Memory. Remove what is left yourself; Tovik "
                             "starts again when you close this.";
  done(failed);
  EXPECT_FALSE(sheet.state().working);
  EXPECT_EQ(sheet.state().problem, failed);
  EXPECT_TRUE(named<QLabel>(sheet, QString::fromStdString(failed))->isVisible());
  EXPECT_FALSE(step->isVisible());
}

// The step under way, the quieter lines, the warning and what failed can be read on every skin: their ink
// stands out from the sheet drawn behind them by at least 4.5:1.
TEST(ResetSheet, TheStepAndTheQuieterLinesReadOnEverySkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const QString step = "Removing your keys from the keyring…";
  const QString failed = "Tovik could not erase everything: your keyring did not answer.";
  const QString quieter[] = {step, "Downloaded voices stay.", "Otherwise this computer is signed out",
                             "/home/someone/Sync/Tovik Memory", "This cannot be undone."};
  const auto rgb = [](QColor colour) { return RGB{colour.redF(), colour.greenF(), colour.blueF()}; };
  // The ground is the colour most drawn in a line.
  const auto inkContrast = [&](QWidget& sheet, const QString& words) {
    // Measures the label as it is really drawn: the sheet is grabbed, the label's pixels are
    // counted by colour, and the contrast between its palette ink and the commonest colour is
    // returned.
    const QImage drawn = sheet.grab().toImage();
    const auto labels = sheet.findChildren<QLabel*>();
    // Matches on the beginning only, so a label whose text runs on after the given words is found
    // as well.
    const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text().startsWith(words); });
    // A missing or hidden label gives 0, which fails the 4.5 limit at the caller instead of
    // passing unnoticed.
    if (found == labels.end() || !(*found)->isVisible()) return 0.0;
    // The grabbed image is in device pixels while widget geometry is in logical ones. At a ratio
    // of 2, a label at (10, 20) sized 100 by 16 is read from (20, 40) at 200 by 32.
    const QRect box((*found)->mapTo(&sheet, QPoint(0, 0)) * drawn.devicePixelRatio(),
                    (*found)->size() * drawn.devicePixelRatio());
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) ++counts[drawn.pixel(x, y)];
    }
    const RGB ground = rgb(QColor(
        std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first));
    // Drawn in its ink: the pixel standing out most is at most as far from the ground (small
    // text is smoothed into it).
    const RGB ink = rgb((*found)->palette().color(QPalette::WindowText));
    // 1 is the contrast of a colour with itself, the lowest there is.
    double most = 1;
    for (const auto& [pixel, count] : counts) most = std::max(most, rgb(QColor(pixel)).contrast(ground));
    EXPECT_LE(most, ink.contrast(ground) + 0.05);
    // Ties the palette's ink to the pixels, since a label could be painted in a colour its palette
    // does not name. With an ink contrast of 4.5 the strongest pixel has to lie between 1 + 3.5 ×
    // 0.6 = 3.1 and 4.55. Smoothing may keep thin strokes below the full ink, but nothing drawn
    // may stand out more than it.
    EXPECT_GE(most, 1 + (ink.contrast(ground) - 1) * 0.6) << "drawn in another colour";
    return ink.contrast(ground);
  };
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    Calls calls;
    calls.confirm = true;
    ResetSheet::Parts made = parts(calls, true, "/home/someone/Sync/Tovik Memory");
    ResetSheet::Progress progress;
    ResetSheet::Done done;
    // Holding the run open keeps the step label on show while its contrast is measured; `done`
    // then brings up the failure for the second measurement.
    made.run = [&](bool, bool, ResetSheet::Progress told, ResetSheet::Done finish) {
      progress = std::move(told);
      done = std::move(finish);
    };
    ResetSheet sheet(std::move(made));
    Skinned::apply(&sheet, skin);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClicks(named<QLineEdit>(sheet, "Type RESET to go on:"), "RESET");
    QTest::mouseClick(named<QPushButton>(sheet, "Erase everything and restart"), Qt::LeftButton);
    ASSERT_TRUE(progress);
    progress(step.toStdString());
    // Lets the layout follow the new text first; otherwise the label's geometry and the grabbed
    // picture could still be those from before the step.
    QCoreApplication::processEvents();
    if (skin.id == "midnight" || skin.id == "paper") testing::screenshot(sheet, "reset-sheet-step-" + skin.id);
    for (const QString& words : quieter) EXPECT_GE(inkContrast(sheet, words), 4.5) << words.toStdString();
    done(failed.toStdString());
    QCoreApplication::processEvents();
    if (skin.id == "midnight" || skin.id == "paper") testing::screenshot(sheet, "reset-sheet-failed-" + skin.id);
    EXPECT_GE(inkContrast(sheet, failed), 4.5);
  }
}

TEST(ResetSheet, AnOwnerCheckThatCannotBeMadeSaysWhyAndErasesNothing) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  for (const OwnerCheckProblem problem : {OwnerCheckProblem::noSystemBus, OwnerCheckProblem::unknownAction,
                                          OwnerCheckProblem::noAgent}) {
    Calls calls;
    // `confirm` stays false, so what sets these rows apart from a plain refusal is the problem
    // alone.
    calls.problem = problem;
    ResetSheet sheet(parts(calls, false, std::nullopt));
    Skinned::apply(&sheet, SkinCatalog::system());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClicks(named<QLineEdit>(sheet, "Type RESET to go on:"), "RESET");
    QTest::mouseClick(named<QPushButton>(sheet, "Erase everything and restart"), Qt::LeftButton);
    EXPECT_TRUE(calls.runs.empty()) << "nothing erased";
    EXPECT_FALSE(sheet.state().working);
    // Taken from the same function the program uses, so the test checks that the sheet shows the
    // sentence for this problem and does not pin its wording.
    const std::string sentence = ownerCheckSentence(problem);
    EXPECT_EQ(sheet.state().problem, sentence);
    QLabel* shown = named<QLabel>(sheet, QString::fromStdString(sentence));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(sheet.isVisible());
    if (problem == OwnerCheckProblem::unknownAction) testing::screenshot(sheet, "reset-sheet-no-owner-check");
    // Copying the key says the same, and copies nothing.
    QTest::mouseClick(named<QPushButton>(sheet, "Copy my memory key first"), Qt::LeftButton);
    EXPECT_EQ(calls.copies, 0);
    EXPECT_EQ(sheet.state().problem, sentence);
  }
}

TEST(ResetSheet, CopiesTheKeyOnlyForTheOwnerAndShowsOnlyTheTogglesThatApply) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Calls calls;
  ResetSheet sheet(parts(calls, false, std::nullopt));
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // findChildren returns hidden widgets too, so nullptr means no such box exists at all, not just
  // that it is out of sight. Signed out and with no folder elsewhere, neither toggle would have
  // anything to act on.
  EXPECT_EQ(named<QCheckBox>(sheet, "Also delete my account"), nullptr);
  EXPECT_EQ(named<QCheckBox>(sheet, "Also delete the memory folder"), nullptr);

  QPushButton* copy = named<QPushButton>(sheet, "Copy my memory key first");
  ASSERT_NE(copy, nullptr);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(calls.copies, 0) << "refused by the owner";
  EXPECT_FALSE(sheet.state().copied);
  calls.confirm = true;
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(calls.copies, 1);
  // Both clicks asked the owner, the refused one as well, so the last reason belongs to the
  // confirmed click.
  EXPECT_EQ(calls.reasons.back(), "show your memory key");
  EXPECT_EQ(copy->text(), "Memory key copied for 90 seconds");
  testing::screenshot(sheet, "reset-sheet");
}

}  // namespace
}  // namespace tovik
