// The key flows on the test desktop: the memory settings sections with the real keyring, the
// key sheets, the recovery code sheet and the recover-or-start view, clicked and typed into
// as a person would, with a screenshot of each.

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

#include "AccountViewsFixture.h"
#include "MemoryDesktopFixture.h"
#include "MemoryDoor/KeyWords.h"
#include "Storage/KeychainSecretStore.h"
#include "TovikKit/memory_views/KeySheets.h"
#include "TovikKit/memory_views/MemorySections.h"
#include "TovikKit/memory_views/YourMemoryView.h"

namespace tovik::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

class KeyDesktopTest : public AccountViewsTest {
 protected:
  ~KeyDesktopTest() override {
    sections.reset();
    yourMemory.reset();
  }

  MemorySections& openSections() {
    sections = std::make_unique<MemorySections>(*session, *account, clipboard, [this] { ++recoverOpened; });
    sections->resize(560, 460);
    sections->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sections.get()));
    settle();
    return *sections;
  }

  template <typename Sheet>
  Sheet* sheetOf(QWidget* root) {
    settle();
    for (Sheet* sheet : root->findChildren<Sheet*>()) {
      if (sheet->isVisible()) return sheet;
    }
    return nullptr;
  }

  BriefClipboard clipboard{std::chrono::milliseconds(400)};
  std::unique_ptr<MemorySections> sections;
  std::unique_ptr<YourMemoryView> yourMemory;
  int recoverOpened = 0;
};

TEST_F(KeyDesktopTest, TheCodeIsShownOnlyAfterTheOwnerCheckAndItsCopyClearsItself) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  auto keys = std::make_shared<KeychainSecretStore>("com.tovik.memory-views-test");
  Session& s = startWithAccount(keys);
  ASSERT_FALSE(storedCode().empty());  // the key is in the keyring
  MemorySections& view = openSections();
  shoot(&view, "settings-memory-waiting");
  click(&view, "Recover or start a new memory\u2026");
  EXPECT_EQ(recoverOpened, 1);

  // The first key choice, from the sync switch.
  s.setAccountMemoryNeedsKeyChoice(false);
  settle();
  ownerSays = false;
  click(&view, "Sync my memory through my Tovik account");
  EXPECT_EQ(view.sheet(), nullptr);
  EXPECT_FALSE(findNamed<QCheckBox>(&view, "Sync my memory through my Tovik account")->isChecked());
  ownerSays = true;
  click(&view, "Sync my memory through my Tovik account");
  auto* first = sheetOf<FirstKeySheet>(&view);
  ASSERT_NE(first, nullptr);
  shoot(first, "key-first-sheet");
  EXPECT_FALSE(first->doneButton()->isEnabled());
  first->field()->setFocus();
  QTest::keyClicks(first->field(), QString::fromStdString(std::string(KeyWords::lastFour(storedCode()))).toLower());
  ASSERT_TRUE(first->doneButton()->isEnabled());
  QTest::mouseClick(first->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return s.settings().memoryInICloud; }));
  settle();
  EXPECT_EQ(sheetOf<FirstKeySheet>(&view), nullptr);
  shoot(&view, "settings-memory-sync-and-key");

  // "Show recovery code…": nothing without the owner.
  ownerSays = false;
  click(&view, "Show recovery code\u2026");
  EXPECT_EQ(sheetOf<RecoveryCodeSheet>(&view), nullptr);
  ownerSays = true;
  click(&view, "Show recovery code\u2026");
  auto* sheet = sheetOf<RecoveryCodeSheet>(&view);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->codeLabel()->text().toStdString(), storedCode());
  // Copied only through "Copy key", to the clipboard that clears itself.
  EXPECT_EQ(sheet->codeLabel()->textInteractionFlags(), Qt::NoTextInteraction);
  shoot(sheet, "key-recovery-code-sheet");

  // Copied, then cleared from the clipboard after the hold.
  QSignalSpy cleared(&clipboard, &BriefClipboard::cleared);
  click(sheet, "Copy key");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), storedCode());
  EXPECT_NE(findNamed(sheet, "Copied for 90 seconds"), nullptr);
  ASSERT_TRUE(cleared.wait(3000));
  EXPECT_EQ(QApplication::clipboard()->text(), "");
  EXPECT_NE(findNamed(sheet, "Copied for 90 seconds"), nullptr);

  // A key saved earlier is checked; "Done" waits for the confirmation.
  click(sheet, "Check a key you saved earlier");
  auto* typed = findNamed<QLineEdit>(sheet, "Type or paste the key you saved");
  ASSERT_NE(typed, nullptr);
  QTest::keyClicks(typed, "AAAA-BBBB");
  click(sheet, "Check");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->checkedLabel()->isVisible(); }, 30000));
  EXPECT_EQ(sheet->checkedLabel()->text(), RecoveryCodeState::doesNotOpen);
  shoot(sheet, "key-recovery-code-checked");
  EXPECT_FALSE(findNamed(sheet, "Done")->isEnabled());
  click(sheet, "I have saved my memory key");
  click(sheet, "Done");
  EXPECT_EQ(sheetOf<RecoveryCodeSheet>(&view), nullptr);
  EXPECT_FALSE(view.state().shownCode());

  // Key custody asks first; Return keeps the key.
  click(&view, "Let Tovik keep my key");
  auto* consent = sheetOf<TovikKeepsKeySheet>(&view);
  ASSERT_NE(consent, nullptr);
  shoot(consent, "key-consent-sheet");
  QTest::keyClick(consent, Qt::Key_Return);
  settle();
  EXPECT_EQ(sheetOf<TovikKeepsKeySheet>(&view), nullptr);
  EXPECT_EQ(s.tovikKeepsMemoryKey(), false);
  keys->removeAll();
}

TEST_F(KeyDesktopTest, TheRecoveryCodeSheetCoversTheCodeAgain) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  RecoveryCodeState::Inputs inputs;
  inputs.code = "ABCD-EFGH";
  inputs.check = [](const std::string&, std::function<void(bool)> answer) { answer(true); };
  inputs.coveredAfter = std::chrono::milliseconds(300);
  inputs.startsUncovered = true;
  inputs.justMoved = true;
  QWidget host;
  host.show();
  auto* sheet = new RecoveryCodeSheet(inputs, &host);
  // Uncovered at once, before any time has passed.
  EXPECT_EQ(sheet->codeLabel()->text(), "ABCD-EFGH");
  sheet->show();
  const QString bullets(24, QChar(0x2022));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->codeLabel()->text() == bullets; }, 5000));
  settle();
  ASSERT_NE(findNamed(sheet, "Show"), nullptr);
  shoot(sheet, "key-recovery-code-covered");
  QTest::mouseClick(findNamed(sheet, "Show"), Qt::LeftButton);
  EXPECT_EQ(sheet->codeLabel()->text(), "ABCD-EFGH");
  QTest::mouseClick(findNamed(sheet, "Hide"), Qt::LeftButton);
  EXPECT_EQ(sheet->codeLabel()->text(), bullets);
}

TEST_F(KeyDesktopTest, RecoveringTheAccountsMemoryByItsCode) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const MemoryKey accountKey;
  auto other = otherDevice(accountKey, "from the other device");
  Session& s = startWithAccount();
  ASSERT_TRUE(s.accountMemoryNeedsCode());
  std::vector<bool> ended;
  yourMemory = std::make_unique<YourMemoryView>(s, *account, clipboard, [&](bool recovered) { ended.push_back(recovered); });
  yourMemory->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(yourMemory.get()));
  shoot(yourMemory.get(), "your-memory-choose");

  click(yourMemory.get(), "Recover my memory");
  auto* field = findNamed<QLineEdit>(yourMemory.get(), "Recovery code");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(findNamed(yourMemory.get(), "Open my memory")->isEnabled());
  QTest::keyClicks(field, "WRONG-CODE");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return yourMemory->state().problem().has_value(); }));
  settle();
  field = findNamed<QLineEdit>(yourMemory.get(), "Recovery code");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "WRONG-CODE");
  shoot(yourMemory.get(), "your-memory-wrong-code");

  field->selectAll();
  QTest::keyClicks(field, QString::fromStdString(accountKey.recoveryCode()));
  click(yourMemory.get(), "Open my memory");
  ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{true});
}

TEST_F(KeyDesktopTest, ANewMemorysCodeIsRevealedAndCheckedBeforeItGoes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = startWithAccount();
  std::vector<bool> ended;
  yourMemory = std::make_unique<YourMemoryView>(s, *account, clipboard, [&](bool recovered) { ended.push_back(recovered); });
  yourMemory->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(yourMemory.get()));
  shoot(yourMemory.get(), "your-memory-new");
  click(yourMemory.get(), "Show my recovery code\u2026");
  ASSERT_TRUE(yourMemory->state().code());
  settle();
  // Every wrapped line has the height it needs.
  EXPECT_GE(yourMemory->height(), yourMemory->layout()->totalHeightForWidth(yourMemory->width()));
  shoot(yourMemory.get(), "your-memory-new-code");
  auto* lastFour = findNamed<QLineEdit>(yourMemory.get(), "Last four characters");
  ASSERT_NE(lastFour, nullptr);
  QTest::keyClicks(lastFour, QString::fromStdString(KeyWords::lastFour(storedCode())));
  click(yourMemory.get(), "Done");
  ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_TRUE(s.settings().memoryKeyChosen);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// Without an account service the code is still what opens this memory on another computer
// that sees its folder: the pane offers it, to the owner only.
TEST_F(KeyDesktopTest, WithoutAnAccountTheCodeIsStillOffered) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithAccount();
  account->memoryRemote.reset();
  MemorySections& view = openSections();
  ASSERT_EQ(view.state().layout(), MemorySectionsState::Layout::nothing);
  shoot(&view, "settings-memory-no-account");
  click(&view, "Show recovery code\u2026");
  auto* sheet = sheetOf<RecoveryCodeSheet>(&view);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->codeLabel()->text().toStdString(), storedCode());
  EXPECT_EQ(askedOwner, std::vector<std::string>{"show your memory key"});
}

}  // namespace
}  // namespace tovik::testing
