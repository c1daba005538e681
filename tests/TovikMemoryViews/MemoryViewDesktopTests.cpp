// The memory window on the test desktop: real key presses and clicks on the real widgets over
// a real memory, with a screenshot of every state.

#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>

#include "MemoryDesktopFixture.h"

namespace tovik::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

TEST_F(MemoryDesktopTest, FindAnItemEditItAndSeeItsHistory) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  keep("Dentist on Friday at ten; bring the insurance card", 26 * 60);
  const MemoryItem teapot = keep("The green teapot is in the top cupboard", 30);
  keep("Anna likes her coffee black", 5, false, true);
  MemoryView& w = openWindow();
  shoot(&w, "memory-list");

  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  QTest::keyClicks(search, "teapot");
  settle();
  ASSERT_EQ(w.state().items().size(), 1u);
  ASSERT_NE(rowOf(teapot.id), nullptr);
  shoot(&w, "memory-search");

  choose(teapot.id, "Edit\u2026");
  ASSERT_TRUE(w.editor());
  QPlainTextEdit* text = w.editor()->text();
  text->selectAll();
  QTest::keyClicks(text, "  The green teapot is on the shelf now  ");
  shoot(w.editor(), "memory-editor");
  click(w.editor(), "Save");
  EXPECT_FALSE(w.editor());
  EXPECT_EQ(session->memories()->item(teapot.id, assistant())->text, "The green teapot is on the shelf now");

  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  HistorySheet* history = w.history();
  ASSERT_EQ(history->state().rows().size(), 1u);
  EXPECT_EQ(history->state().rows()[0].text, "The green teapot is in the top cupboard");
  shoot(history, "memory-history");

  // Bringing the earlier words back keeps the replaced ones as the newest version.
  click(history, "Bring Back");
  EXPECT_EQ(session->memories()->item(teapot.id, assistant())->text, "The green teapot is in the top cupboard");
  EXPECT_EQ(history->state().rows().size(), 2u);
  click(history, "Done");
  EXPECT_FALSE(w.history());
  EXPECT_FALSE(w.state().historyOf());
}

TEST_F(MemoryDesktopTest, DeletingAsksFirst) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem note = keep("Old locker code");
  MemoryView& w = openWindow();
  choose(note.id, "Delete\u2026");
  ASSERT_TRUE(w.confirmation());
  shoot(w.confirmation(), "memory-delete-confirmation");
  click(w.confirmation(), "Delete");
  EXPECT_TRUE(w.state().items().empty());
  shoot(&w, "memory-empty");
}

TEST_F(MemoryDesktopTest, APrivateItemOpensForTheOwnerAndItsCopyClearsItself) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem secret = keep("Passport number X1234567", 0, true);
  MemoryView& w = openWindow();
  ASSERT_NE(rowOf(secret.id), nullptr);
  EXPECT_EQ(findNamed<QLabel>(rowOf(secret.id), "Kept text"), nullptr);
  shoot(&w, "memory-private-locked");

  ownerSays = false;
  click(&w, "Show Private note");
  EXPECT_FALSE(access.isOpen());
  ownerSays = true;
  click(&w, "Show Private note");
  EXPECT_TRUE(access.isOpen());
  shoot(&w, "memory-private-open");
  // Shown, but not selectable: a selection would reach the clipboard for good.
  auto* words = findNamed<QLabel>(rowOf(secret.id), "Kept text");
  ASSERT_NE(words, nullptr);
  EXPECT_FALSE(words->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));

  // The copy is cleared after the clipboard's hold when it is still ours.
  QSignalSpy cleared(&clipboard, &BriefClipboard::cleared);
  choose(secret.id, "Copy");
  EXPECT_EQ(QApplication::clipboard()->text(), "Passport number X1234567");
  ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
  EXPECT_EQ(QApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  ASSERT_TRUE(cleared.wait(3000));
  EXPECT_EQ(QApplication::clipboard()->text(), "");

  // Something the user copied meanwhile stays.
  choose(secret.id, "Copy");
  QApplication::clipboard()->setText("my own words");
  QTest::qWait(700);
  EXPECT_EQ(QApplication::clipboard()->text(), "my own words");
}

TEST_F(MemoryDesktopTest, TheLockedStatesAskForTheKeyAndFindTheFolder) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  keep("from before");
  const std::string code = forgetKey();
  opening->openMemory();
  MemoryView& w = openWindow();
  shoot(&w, "memory-locked-key-needed");

  auto* field = findNamed<QLineEdit>(&w, "Memory key");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(findNamed(&w, "Open memory")->isEnabled());
  field->setFocus();
  QTest::keyClicks(field, "ABCD-EFGH");
  click(&w, "Open memory");
  EXPECT_EQ(w.state().locked(), MemoryWindowState::Locked::wrongKey);
  field = findNamed<QLineEdit>(&w, "Memory key");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "ABCD-EFGH");
  shoot(&w, "memory-locked-wrong-key");

  field->selectAll();
  QTest::keyClicks(field, QString::fromStdString(code));
  click(&w, "Open memory");
  EXPECT_EQ(w.state().shows(), MemoryWindowState::Shows::open);
  EXPECT_EQ(w.state().typedCode(), "");

  // The folder goes: the view offers the ways back.
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  settle();
  EXPECT_EQ(w.state().locked(), MemoryWindowState::Locked::folderGone);
  accountHasIt = true;
  w.state().reload();
  settle();
  shoot(&w, "memory-locked-folder-gone");
  click(&w, "Bring it back from my Tovik account");
  EXPECT_EQ(broughtBack, 1);
  click(&w, "Start new\u2026");
  ASSERT_TRUE(w.confirmation());
  shoot(w.confirmation(), "memory-start-new-confirmation");
  click(w.confirmation(), "Start new memory");
  EXPECT_EQ(w.state().shows(), MemoryWindowState::Shows::open);
}

TEST_F(MemoryDesktopTest, AMemoryThatCouldNotOpenOffersTryAgain) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  start();
  opening = std::make_unique<MemoryOpening>(*session);
  MemoryView& w = openWindow();
  ASSERT_NE(findNamed(&w, "Try again"), nullptr);
  shoot(&w, "memory-locked-could-not-open");
}

}  // namespace
}  // namespace tovik::testing
