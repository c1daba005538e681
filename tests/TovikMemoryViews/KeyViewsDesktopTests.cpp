// The key flows on the test desktop: the memory settings sections with the real keyring, the
// key sheets, the recovery code sheet and the recover-or-start view, clicked and typed into
// as a person would, with a screenshot of each.

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <sys/mount.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "AccountViewsFixture.h"
#include "MemoryDesktopFixture.h"
#include "MemoryDoor/KeyWords.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/memory_views/KeySheets.h"
#include "TovikKit/memory_views/MemorySections.h"
#include "TovikKit/memory_views/YourMemoryView.h"
#include "support/SmallDisk.h"

namespace tovik::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

// A keyring whose reads wait while it is closed, as one that hangs on the bus would; a read
// held longer than `hold` goes on and is remembered.
class GatedSecrets final : public SecretStore {
 public:
  static constexpr std::chrono::seconds hold{15};

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    {
      std::unique_lock lock(m_mutex);
      ++m_waiting;
      m_changed.notify_all();
      if (!m_changed.wait_for(lock, hold, [&] { return m_open; })) m_heldTooLong = true;
      --m_waiting;
      m_changed.notify_all();
    }
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    return m_store.setSecret(value, name);
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Waits until a read waits at the gate; false when none came.
  bool readWaits() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting > 0; });
  }
  // Waits until no read waits any more.
  bool noReadWaits() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting == 0; });
  }
  bool heldTooLong() {
    std::lock_guard lock(m_mutex);
    return m_heldTooLong;
  }

 private:
  InMemorySecretStore m_store;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex.
  bool m_open = true;
  int m_waiting = 0;
  bool m_heldTooLong = false;
};

std::string accessibleText(QWidget* widget, QAccessible::Text kind) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->text(kind).toStdString() : std::string();
}

// The visible label below `root` whose accessible description is `description`.
QLabel* described(QWidget* root, const QString& description) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && accessibleText(label, QAccessible::Description) == description.toStdString()) return label;
  }
  return nullptr;
}

class KeyDesktopTest : public AccountViewsTest {
 protected:
  ~KeyDesktopTest() override {
    if (gated) gated->open();
    for (std::thread& worker : workers) worker.join();
    sections.reset();
    yourMemory.reset();
  }

  // The keyring held at a gate, and the opening's background work on threads of the test's own.
  Session& startGated() {
    gated = std::make_shared<GatedSecrets>();
    Session& s = startWithAccount(gated);
    opening->offMain = [this](std::function<void()> job) { workers.emplace_back(std::move(job)); };
    return s;
  }

  // The event loop still turns: a timer queued now fires.
  static bool loopTurns() {
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    return QTest::qWaitFor([&] { return fired; }, 5000);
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
  std::shared_ptr<GatedSecrets> gated;
  std::vector<std::thread> workers;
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

  // A key saved earlier is checked; "Done" waits for the confirmation. The disclosure reads as a
  // switch: a screen reader says whether it is open.
  click(sheet, "Check a key you saved earlier");
  QAccessibleInterface* disclosure =
      QAccessible::queryAccessibleInterface(findNamed<QToolButton>(sheet, "Check a key you saved earlier"));
  EXPECT_EQ(disclosure->role(), QAccessible::CheckBox);
  EXPECT_TRUE(disclosure->state().checked);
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

// The sheet holds the user until the key is saved, but never the program: Quit (from the menu,
// or a logout's SIGTERM) ends the event loop with the sheet still unconfirmed.
TEST_F(KeyDesktopTest, TheRecoveryCodeSheetLetsTheProgramQuit) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  RecoveryCodeState::Inputs inputs;
  inputs.code = "ABCD-EFGH";
  inputs.check = [](const std::string&, std::function<void(bool)> answer) { answer(true); };
  inputs.justMoved = true;
  QWidget host;
  host.show();
  auto* sheet = new RecoveryCodeSheet(inputs, &host);
  sheet->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  // Escape is refused until the key is confirmed saved.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());
  bool forced = false;
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  // A quit that the sheet refuses leaves the loop running: ended by force, and the test fails.
  // Tied to the host, so it never fires into a later test.
  QTimer::singleShot(10000, &host, [&] {
    forced = true;
    QCoreApplication::exit(1);
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(forced) << "the unconfirmed sheet held the quit";
  EXPECT_FALSE(sheet->isVisible());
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
  // The sentence is read as it says.
  QLabel* problem = described(yourMemory.get(), "Problem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(accessibleText(problem, QAccessible::Name), KeyWords::wrongCode);
  shoot(yourMemory.get(), "your-memory-wrong-code");

  // The sync's passes wait here, so the memory is seen being brought back.
  std::vector<std::function<void()>> passes;
  account->cloudHooks.offMain = [&](std::function<void()> work) { passes.push_back(std::move(work)); };
  field->selectAll();
  QTest::keyClicks(field, QString::fromStdString(accountKey.recoveryCode()));
  // The join's work waits until the page has been looked at.
  std::function<void()> join;
  opening->offMain = [&](std::function<void()> work) { join = std::move(work); };
  click(yourMemory.get(), "Open my memory");
  // While the join runs the page says what it does, and is read as it says: this computer's
  // notes are being added, not the account's coming.
  const auto joining = [&]() -> QLabel* {
    for (QLabel* label : yourMemory->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().toStdString() == KeyWords::joiningDetail) return label;
    }
    return nullptr;
  };
  ASSERT_TRUE(spinUntil([&] { return joining() != nullptr && join; }));
  EXPECT_EQ(accessibleText(joining(), QAccessible::Name), KeyWords::joiningDetail);
  shoot(yourMemory.get(), "your-memory-joining");
  join();

  std::vector<std::string> shown;
  const auto says = [&](const std::string& text) {
    shown.clear();
    for (QLabel* label : yourMemory->findChildren<QLabel*>()) {
      if (label->isVisible()) shown.push_back(label->text().toStdString());
    }
    return std::ranges::find(shown, text) != shown.end();
  };
  // Once the join is done the account's notes are seen coming.
  const auto soFar = [&] {
    return std::ranges::any_of(shown, [](const std::string& text) { return text.ends_with(" so far"); });
  };
  ASSERT_TRUE(spinUntil([&] { return says(std::string(KeyWords::bringingBack)) && soFar(); }))
      << ::testing::PrintToString(shown);
  EXPECT_TRUE(ended.empty());
  shoot(yourMemory.get(), "your-memory-bringing");

  ASSERT_TRUE(spinUntil([&] {
    for (auto& pass : std::exchange(passes, {})) pass();
    return !ended.empty();
  }));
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
  // The code is read as it says.
  QLabel* shown = described(yourMemory.get(), "Recovery code");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(accessibleText(shown, QAccessible::Name), storedCode());
  // Not selectable: a copy of it goes only through the clipboard that clears itself.
  EXPECT_EQ(shown->textInteractionFlags(), Qt::NoTextInteraction);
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

// A folder on a disk too small for the memory: the pane says there isn't room, how much is
// needed and how much is free, as a problem line read as what it says.
TEST_F(KeyDesktopTest, AFolderWithoutRoomForTheMemoryIsSaidInThePane) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::filesystem::path disk = folder / "Small";
  const tovik::test::SmallDisk small(disk, "1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  Session& s = startWithAccount();
  ASSERT_TRUE(s.memories());
  ASSERT_TRUE(s.memories()->add("a big file", s.settings().activeAssistant().id, MemoryItem::Source::typed,
                                 {{.data = std::string(3'000'000, 'x'), .name = "big.txt", .mediaType = "text/plain"}},
                                 false, std::nullopt, false, std::nullopt, MemoryDate{}));
  account->memoryRemote.reset();  // no account: the pane offers the folder alone
  MemorySections& view = openSections();
  view.state().folderPanel = [&] { return std::optional(disk); };
  click(&view, "Keep It in Another Folder\u2026");
  QLabel* line = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (line = described(&view, "Problem")) != nullptr; }, 10000));
  EXPECT_TRUE(line->text().startsWith("There isn't enough room in that folder: ")) << line->text().toStdString();
  EXPECT_TRUE(line->text().endsWith(" free.")) << line->text().toStdString();
  EXPECT_EQ(accessibleText(line, QAccessible::Name), line->text().toStdString());
  EXPECT_EQ(s.settings().memoryFolder, "");
  shoot(&view, "settings-memory-folder-without-room");
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// A screen reader hears the code as it stands and the check's result, not fixed names.
TEST_F(KeyDesktopTest, ChangingTextsOfTheCodeSheetAreReadAsTheySay) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  RecoveryCodeState::Inputs inputs;
  inputs.code = "ABCD-EFGH";
  inputs.check = [](const std::string& typed, std::function<void(bool)> answer) { answer(typed == "ABCD-EFGH"); };
  inputs.startsUncovered = true;
  QWidget host;
  host.show();
  auto* sheet = new RecoveryCodeSheet(inputs, &host);
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  QLabel* code = sheet->codeLabel();
  EXPECT_EQ(accessibleText(code, QAccessible::Name), "ABCD-EFGH");
  EXPECT_EQ(accessibleText(code, QAccessible::Description), "Recovery code");
  click(sheet, "Hide");
  EXPECT_EQ(accessibleText(code, QAccessible::Name), QString(24, QChar(0x2022)).toStdString());

  click(sheet, "Check a key you saved earlier");
  auto* typed = findNamed<QLineEdit>(sheet, "Type or paste the key you saved");
  ASSERT_NE(typed, nullptr);
  struct Row {
    QString typed;
    QString says;
  };
  for (const Row& row : {Row{"AAAA-BBBB", RecoveryCodeState::doesNotOpen}, Row{"ABCD-EFGH", RecoveryCodeState::opens}}) {
    typed->selectAll();
    QTest::keyClicks(typed, row.typed);
    click(sheet, "Check");
    ASSERT_TRUE(sheet->checkedLabel()->isVisible()) << row.typed.toStdString();
    EXPECT_EQ(accessibleText(sheet->checkedLabel(), QAccessible::Name), row.says.toStdString());
    EXPECT_EQ(accessibleText(sheet->checkedLabel(), QAccessible::Description), "Check result");
  }
}

// Each key sheet takes the skin of the window below (a dialog is a window of its own and
// takes no palette from it) and is tall enough for every wrapped line.
TEST_F(KeyDesktopTest, KeySheetsWearTheSkinBelowAndShowAllTheirText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string code = MemoryKey().recoveryCode();
  for (const char* skin : {"paper", "midnight"}) {
    SCOPED_TRACE(skin);
    QWidget host;
    Skinned::apply(&host, SkinCatalog::skin(skin, CustomSkinEntry{}));
    host.resize(400, 300);
    host.show();
    RecoveryCodeState::Inputs inputs;
    inputs.code = code;
    inputs.justMoved = true;
    inputs.check = [](const std::string&, std::function<void(bool)> answer) { answer(false); };
    inputs.startsUncovered = true;
    const std::pair<const char*, KeySheet*> sheets[] = {
        {"first", new FirstKeySheet({code, std::string(KeyWords::promise), [] {}, [] {}, [] {}, {}}, &host)},
        {"consent", new TovikKeepsKeySheet(nullptr, nullptr, &host)},
        {"code", new RecoveryCodeSheet(inputs, &host)},
    };
    for (const auto& [name, sheet] : sheets) {
      SCOPED_TRACE(name);
      sheet->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
      if (auto* codeSheet = qobject_cast<RecoveryCodeSheet*>(sheet)) {
        // With every line it can show: the check opened and its result under it.
        click(sheet, "Check a key you saved earlier");
        QTest::keyClicks(findNamed<QLineEdit>(sheet, "Type or paste the key you saved"), "AAAA");
        click(sheet, "Check");
        ASSERT_TRUE(codeSheet->checkedLabel()->isVisible());
      }
      settle();
      for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText}) {
        EXPECT_EQ(sheet->palette().color(role).name().toStdString(), host.palette().color(role).name().toStdString());
      }
      for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        if (label->wordWrap()) {
          EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        const QRect at(label->mapTo(sheet, QPoint(0, 0)), label->size());
        EXPECT_TRUE(sheet->rect().contains(at)) << at.y() << "+" << at.height() << " in " << sheet->height();
      }
      shoot(sheet, QString("key-%1-sheet-%2").arg(name, skin));
      sheet->hide();
    }
    for (const auto& [name, sheet] : sheets) delete sheet;
  }
}

// Revealing and checking the code read the keyring off the window's thread: a read that hangs
// leaves the pane and the sheet answerable, shows them busy, and its late answer for a sheet
// that went, or for a key typed since, is dropped.
TEST_F(KeyDesktopTest, AKeyringThatHangsLeavesTheMemoryPaneAnswerable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = startGated();
  s.setAccountMemoryNeedsKeyChoice(false);
  MemorySections& view = openSections();
  const std::string code = storedCode();

  gated->close();
  click(&view, "Show recovery code\u2026");
  ASSERT_TRUE(gated->readWaits());
  EXPECT_TRUE(loopTurns());
  settle();
  EXPECT_FALSE(findNamed(&view, "Show recovery code\u2026")->isEnabled());
  EXPECT_NE(findNamed<QProgressBar>(&view, "Working"), nullptr);
  EXPECT_EQ(view.sheet(), nullptr);
  shoot(&view, "settings-memory-reading-the-key");
  gated->open();
  ASSERT_TRUE(spinUntil([&] { return sheetOf<RecoveryCodeSheet>(&view) != nullptr; }));
  auto* sheet = sheetOf<RecoveryCodeSheet>(&view);
  EXPECT_EQ(sheet->codeLabel()->text().toStdString(), code);
  EXPECT_TRUE(findNamed(&view, "Show recovery code\u2026")->isEnabled());

  // A check waits for the keyring; typing on drops its answer.
  click(sheet, "Check a key you saved earlier");
  auto* typed = findNamed<QLineEdit>(sheet, "Type or paste the key you saved");
  gated->close();
  QTest::keyClicks(typed, QString::fromStdString(code));
  click(sheet, "Check");
  ASSERT_TRUE(gated->readWaits());
  EXPECT_TRUE(loopTurns());
  settle();
  EXPECT_TRUE(sheet->checkingBar()->isVisible());
  EXPECT_FALSE(sheet->checkButton()->isEnabled());
  shoot(sheet, "key-recovery-code-checking");
  QTest::keyClick(typed, Qt::Key_Backspace);
  settle();
  EXPECT_FALSE(sheet->checkingBar()->isVisible());
  EXPECT_TRUE(sheet->checkButton()->isEnabled());
  // The same key again is another check: the first one's answer still counts for nothing.
  QTest::keyClicks(typed, QString::fromStdString(code.substr(code.size() - 1)));
  gated->open();
  ASSERT_TRUE(gated->noReadWaits());
  ASSERT_TRUE(loopTurns());
  settle();
  EXPECT_FALSE(sheet->checkedLabel()->isVisible());

  // The sheet closes while a check waits: the answer finds nobody.
  gated->close();
  click(sheet, "Check");
  ASSERT_TRUE(gated->readWaits());
  click(sheet, "I have saved my memory key");
  click(sheet, "Done");
  EXPECT_EQ(sheetOf<RecoveryCodeSheet>(&view), nullptr);
  gated->open();
  ASSERT_TRUE(gated->noReadWaits());
  ASSERT_TRUE(loopTurns());
  settle();
  EXPECT_EQ(view.sheet(), nullptr);
  EXPECT_FALSE(view.state().shownCode());
  EXPECT_FALSE(gated->heldTooLong());
}

// The key choice reads the keyring off the window's thread too: "Done" waits, busy, while the
// window stays answerable.
TEST_F(KeyDesktopTest, AKeyringThatHangsLeavesTheKeyChoiceAnswerable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = startGated();
  std::vector<bool> ended;
  yourMemory = std::make_unique<YourMemoryView>(s, *account, clipboard, [&](bool recovered) { ended.push_back(recovered); });
  yourMemory->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(yourMemory.get()));
  gated->close();
  click(yourMemory.get(), "Show my recovery code\u2026");
  ASSERT_TRUE(gated->readWaits());
  EXPECT_TRUE(loopTurns());
  settle();
  EXPECT_FALSE(findNamed(yourMemory.get(), "Show my recovery code\u2026")->isEnabled());
  EXPECT_NE(findNamed<QProgressBar>(yourMemory.get(), "Working"), nullptr);
  gated->open();
  ASSERT_TRUE(spinUntil([&] { return yourMemory->state().code().has_value(); }));
  settle();

  auto* lastFour = findNamed<QLineEdit>(yourMemory.get(), "Last four characters");
  ASSERT_NE(lastFour, nullptr);
  QTest::keyClicks(lastFour, QString::fromStdString(KeyWords::lastFour(storedCode())));
  gated->close();
  click(yourMemory.get(), "Done");
  ASSERT_TRUE(gated->readWaits());
  EXPECT_TRUE(loopTurns());
  settle();
  EXPECT_FALSE(findNamed(yourMemory.get(), "Done")->isEnabled());
  EXPECT_NE(findNamed<QProgressBar>(yourMemory.get(), "Working"), nullptr);
  EXPECT_TRUE(ended.empty());
  shoot(yourMemory.get(), "your-memory-choosing");
  gated->open();
  ASSERT_TRUE(spinUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_TRUE(s.settings().memoryKeyChosen);
  EXPECT_FALSE(gated->heldTooLong());
}

}  // namespace
}  // namespace tovik::testing
