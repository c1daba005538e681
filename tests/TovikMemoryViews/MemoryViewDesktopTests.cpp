// The memory window on the test desktop: real key presses and clicks on the real widgets over
// a real memory, with a screenshot of every state.

#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QElapsedTimer>
#include <QTextCursor>

#include "MemoryDesktopFixture.h"
#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/transcript/MemoriesFileSource.h"
#include "TovikKit/transcript/PreviewFolder.h"
#include "TovikKit/transcript/ReplyFiles.h"
#include "support/ShownAsText.h"
#include "support/desktop/DropSources.h"
#include "support/desktop/HostileX.h"
#include "support/desktop/GuiThreadChecks.h"
#include "support/SmallDisk.h"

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

// A text file dropped on the window is kept as an item of no words: its row shows the file,
// which opens large from a private copy, even in a window not handed the app's preview folder.
TEST_F(MemoryDesktopTest, ADroppedTextFileShowsInItsRow) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryView& w = openWindow();
  const auto note = folder / "minutes.txt";
  std::ofstream(note) << "We agreed to meet on Tuesday.";
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(note.string()))});
  const QPoint at = w.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().items().size() == 1; }, 20000));
  const MemoryItem kept = w.state().items().front();
  EXPECT_EQ(kept.text, "");
  MemoryItemRow* row = rowOf(kept.id);
  ASSERT_NE(row, nullptr);
  shoot(&w, "memory-dropped-text-file");
  AttachmentChip* chip = nullptr;
  // The copy lands from off the main thread.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (AttachmentChip* each : row->findChildren<AttachmentChip*>()) {
          if (each->accessibleName() == "minutes.txt" && each->isVisible()) chip = each;
        }
        return chip != nullptr;
      },
      30000))
      << "the row shows nothing of its file";
  chip->click();
  ASSERT_NE(PreviewWindow::shared(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([] { return PreviewWindow::shared()->isVisible(); }, 10000));
  EXPECT_EQ(PreviewWindow::shared()->windowTitle(), "minutes.txt");
  const std::filesystem::path copy = PreviewWindow::shared()->shownPath();
  EXPECT_NE(copy, note);
  std::ifstream read(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), "We agreed to meet on Tuesday.");
  PreviewWindow::shared()->close();
}

// A drag from another program is read off the GUI thread, as the chat panel reads it: a source
// that answers gives its file as an item; one that never answers, never stops sending or sends
// too much leaves the GUI thread going, and the drop ends with its sentence in the problem
// line. The source is always told the drop is done.
TEST_F(MemoryDesktopTest, ADropFromAnotherProgramNeverWaitsOnItsSource) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryView& w = openWindow();
  const auto note = folder / "minutes.txt";
  std::ofstream(note) << "We agreed to meet on Tuesday.";
  const std::string good = QUrl::fromLocalFile(QString::fromStdString(note.string())).toEncoded().toStdString() + "\r\n";
  const QPoint at = w.mapToGlobal(w.rect().center());
  for (const test::DropSourceCase& c : test::dropSources(good)) {
    SCOPED_TRACE(c.name);
    const uint64_t problems = w.state().problemsSet();
    test::DragSource source(c.answer, {"text/uri-list"}, c.list);
    ASSERT_TRUE(source.owns);
    ASSERT_TRUE(test::dragOver(source, w, at));
    const int beats = test::beatsWhileDropping(source, [&] {
      return c.said ? w.state().problemsSet() > problems && w.state().problem() == c.said
                    : w.state().items().size() == 1;
    });
    ASSERT_GE(beats, 0) << "the drop never ended; the problem line says " << w.state().problem().value_or("nothing");
    if (c.answer == test::DragSource::Answer::never) {
      EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return source.finished == (c.said ? 0 : 1); }, 15000)) << source.finished;
    settle();
    EXPECT_EQ(w.state().items().size(), 1u);
    if (c.said) {
      EXPECT_TRUE(std::ranges::any_of(w.findChildren<QLabel*>(),
                                      [&](QLabel* label) { return label->isVisible() && label->text() == c.said; }))
          << "the problem line shows it";
    }
  }
  EXPECT_EQ(w.state().items().front().text, "");
  shoot(&w, "memory-drop-too-large");
}

// A kept file's copy is decrypted and written off the main thread: its row shows the file's
// name until the copy lands, then its chip; a copy landing after its row went is dropped, and
// a private item's copy landing once private items closed is removed from the folder.
TEST_F(MemoryDesktopTest, AKeptFileWaitsForItsCopyAndALateCopyIsDropped) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock);
  const auto withFile = [&](const std::string& text, const std::string& name, bool isPrivate) {
    auto item = session->memories()->add(
        text, assistant(), MemoryItem::Source::typed,
        {Memories::NewFile{"words of " + name, name, "text/plain", MemoryItem::File::Kind::text, "", std::nullopt}},
        false, std::nullopt, isPrivate, std::nullopt, now);
    EXPECT_TRUE(item);
    session->raiseMemoryRevision();
    return item ? *item : MemoryItem{};
  };
  const MemoryItem plain = withFile("Minutes of the meeting", "minutes.txt", false);
  const MemoryItem secret = withFile("Passport scan", "passport.txt", true);
  PreviewFolder previews(PreviewFolder::Options{(folder / "runtime").string(), std::nullopt});
  std::filesystem::create_directories(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  // Held: each copy is being made off the main thread until the test lets it land, for real.
  std::vector<std::function<void()>> held;
  MemoryView::Parts parts{*session, *opening, access, clipboard};
  parts.previewFolder = [&]() -> std::optional<std::filesystem::path> {
    auto path = previews.path();
    return path ? std::optional(*path) : std::nullopt;
  };
  parts.keptCopy = [&](const std::string& item, const std::string& file, const std::string& owner,
                       std::function<void(std::optional<Attachment>)> done) {
    held.push_back([this, &previews, item, file, owner, done = std::move(done)] {
      MemoriesFileSource source(*session->memories());
      done(ReplyFiles::attachment(item, file, owner, source, *previews.path()));
    });
  };
  const auto land = [&] {
    for (auto& copy : std::exchange(held, {})) copy();
    settle();
  };
  view = std::make_unique<MemoryView>(std::move(parts));
  view->resize(560, 620);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  const auto waiting = [&](const std::string& id, const QString& name) {
    MemoryItemRow* row = rowOf(id);
    if (!row) return false;
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (label->isVisible() && label->accessibleName() == name && label->accessibleDescription() == "Loading") return true;
    }
    return false;
  };
  const auto chips = [&](const std::string& id) {
    MemoryItemRow* row = rowOf(id);
    return row ? row->findChildren<AttachmentChip*>().size() : size_t{0};
  };

  // Built while its copy is held: the name shows, the window answers, no chip yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting(plain.id, "minutes.txt"); }, 30000));
  EXPECT_EQ(chips(plain.id), 0u);
  ASSERT_EQ(held.size(), 1u) << "a locked private row asked for its copy";
  shoot(view.get(), "memory-file-waiting");
  land();
  ASSERT_TRUE(QTest::qWaitFor([&] { return chips(plain.id) == 1; }, 30000));
  EXPECT_FALSE(waiting(plain.id, "minutes.txt"));
  EXPECT_EQ(rowOf(plain.id)->findChildren<AttachmentChip*>().front()->accessibleName(), "minutes.txt");

  // The row goes before its copy lands: nothing is shown, nothing breaks.
  const QString showSecret = QString::fromStdString("Show " + secret.name());
  click(view.get(), showSecret);
  ASSERT_TRUE(access.isOpen());
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting(secret.id, "passport.txt"); }, 30000));
  ASSERT_EQ(held.size(), 1u);
  const std::function<void()> late = std::exchange(held, {}).front();
  auto* search = findNamed<QLineEdit>(view.get(), "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setText("Minutes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rowOf(secret.id); }, 30000));
  late();
  settle();
  EXPECT_EQ(rowOf(secret.id), nullptr);

  // A private file's copy that lands once private items closed is neither shown nor kept.
  search->clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting(secret.id, "passport.txt"); }, 30000));
  ASSERT_FALSE(held.empty());
  access.lock();
  land();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rowOf(secret.id) && findNamed(rowOf(secret.id), showSecret) != nullptr; }, 30000));
  EXPECT_EQ(chips(secret.id), 0u);
  ASSERT_EQ(secret.files.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*previews.path() / (secret.files.front().id + ".txt")));
  EXPECT_EQ(chips(plain.id), 1u);
}

// A long list builds the rows in view and a screenful more, and more as the keyboard walks
// down it; a row that did not change stays as it was when the list is drawn again, in its place
// in the keyboard's order, and the list stays where it was scrolled to.
TEST_F(MemoryDesktopTest, ALongListGrowsAsItIsWalkedAndKeepsItsPlace) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  constexpr int kNotes = 80;
  std::vector<MemoryItem> notes;
  for (int i = 0; i < kNotes; ++i) notes.push_back(keep("Note " + std::to_string(i) + " of the long list", kNotes - i));
  MemoryView& w = openWindow();
  const auto built = [&] { return w.findChildren<MemoryItemRow*>().size(); };
  ASSERT_EQ(w.state().items().size(), static_cast<size_t>(kNotes));
  EXPECT_GT(built(), 0u);
  EXPECT_LT(built(), static_cast<size_t>(kNotes)) << "every row was built at once";
  ASSERT_NE(rowOf(notes.back().id), nullptr);  // the newest comes first

  // Tab from the search field walks every row down to the oldest, which is built on the way,
  // named for a screen reader by its words and scrolled into view.
  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  settle();
  const auto focusedRow = [&]() -> MemoryItemRow* {
    for (QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget()) {
      if (auto* row = qobject_cast<MemoryItemRow*>(at)) return row;
    }
    return nullptr;
  };
  int lastIndex = kNotes;
  for (int presses = 0; presses < 6 * kNotes && lastIndex > 0; ++presses) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    MemoryItemRow* row = focusedRow();
    if (!row) continue;
    const auto at = std::ranges::find(notes, row->itemID(), &MemoryItem::id);
    ASSERT_NE(at, notes.end());
    const int index = static_cast<int>(at - notes.begin());
    ASSERT_LE(index, lastIndex) << "the keyboard went back up the list";
    lastIndex = index;
  }
  ASSERT_EQ(lastIndex, 0) << "the oldest note was never reached";
  MemoryItemRow* oldest = rowOf(notes.front().id);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->accessibleName().toStdString(), notes.front().text);
  EXPECT_FALSE(oldest->visibleRegion().isEmpty());
  shoot(&w, "memory-long-list-end");

  // Pinned from down there: its row is drawn anew, the others stay, and so does the list.
  MemoryItemRow* neighbour = rowOf(notes[1].id);
  ASSERT_NE(neighbour, nullptr);
  const int scrolled = w.findChild<QScrollArea*>()->verticalScrollBar()->value();
  EXPECT_GT(scrolled, 0);
  choose(notes.front().id, "Keep always in mind");
  settle();
  EXPECT_EQ(rowOf(notes[1].id), neighbour);
  ASSERT_NE(rowOf(notes.front().id), nullptr);
  EXPECT_NE(rowOf(notes.front().id), oldest);
  EXPECT_EQ(w.findChild<QScrollArea*>()->verticalScrollBar()->value(), scrolled);
  EXPECT_FALSE(rowOf(notes.front().id)->visibleRegion().isEmpty());

  // A note kept now comes first, before the rows kept from before, for the keyboard too.
  const MemoryItem newest = keep("A note kept just now");
  w.state().memoryChanged();
  settle();
  ASSERT_NE(rowOf(newest.id), nullptr);
  EXPECT_EQ(rowOf(notes[1].id), neighbour);
  search->setFocus();
  settle();
  MemoryItemRow* first = nullptr;
  for (int presses = 0; presses < 6 && !first; ++presses) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    first = focusedRow();
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->itemID(), newest.id);
}

// While the memory's lock is held elsewhere (another deletion, a long count), saving an edit and
// deleting wait on a worker, in the order asked: the window stays answerable, their rows say
// the change is on its way, and both land once the lock is let go.
TEST_F(MemoryDesktopTest, ChangesWaitingForTheMemoryLeaveTheWindowAnswerableAndLandInOrder) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem teapot = keep("The green teapot is in the top cupboard", 30);
  const MemoryItem locker = keep("Old locker code", 20);
  const MemoryItem elsewhere = keep("Deleted by another part of the program", 10);
  opening->offMain = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  MemoryView& w = openWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(teapot.id) && rowOf(locker.id); }, 30000));

  // Another thread holds the lock inside a deletion until the test lets go (or 30 s pass).
  std::mutex gate;
  std::condition_variable turned;
  bool holding = false;
  bool letGo = false;
  bool timedOut = false;
  std::shared_ptr<Memories> memories = session->memories();
  memories->tellDeletions([&](const std::vector<std::string>&) {
    std::unique_lock lock(gate);
    holding = true;
    turned.notify_all();
    timedOut = !turned.wait_for(lock, std::chrono::seconds(30), [&] { return letGo; });
  });
  std::thread other([&] { (void)memories->remove(elsewhere.id); });
  const auto letGoNow = [&] {
    {
      std::lock_guard lock(gate);
      letGo = true;
    }
    turned.notify_all();
    if (other.joinable()) other.join();
  };
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(turned.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }

  choose(teapot.id, "Edit\u2026");
  ASSERT_TRUE(w.editor());
  w.editor()->text()->selectAll();
  QTest::keyClicks(w.editor()->text(), "The green teapot is on the shelf now");
  click(w.editor(), "Save");
  choose(locker.id, "Delete\u2026");
  ASSERT_TRUE(w.confirmation());
  click(w.confirmation(), "Delete");
  {
    std::lock_guard lock(gate);
    EXPECT_FALSE(timedOut) << "the window waited for the memory's lock";
  }
  EXPECT_FALSE(w.editor());
  const auto says = [&](const std::string& id, const QString& words) {
    MemoryItemRow* row = rowOf(id);
    return row && findNamed<QLabel>(row, words) != nullptr;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return says(teapot.id, "Saving\u2026") && says(locker.id, "Deleting\u2026"); }, 30000));
  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  QTest::keyClicks(search, "tea");
  EXPECT_EQ(search->text(), "tea");
  shoot(&w, "memory-changes-waiting");
  search->clear();
  letGoNow();
  memories->tellDeletions({});

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        MemoryItemRow* row = rowOf(teapot.id);
        return row && !rowOf(locker.id) && !says(teapot.id, "Saving\u2026") &&
               findNamed<QLabel>(row, "Kept text") &&
               findNamed<QLabel>(row, "Kept text")->text() == "The green teapot is on the shelf now";
      },
      30000));
  EXPECT_EQ(memories->item(teapot.id, assistant())->text, "The green teapot is on the shelf now");
  EXPECT_FALSE(memories->item(locker.id, assistant()));
  EXPECT_FALSE(w.state().problem());
  EXPECT_FALSE(w.state().writing());
}

// Another thread holds the memory's lock inside a deletion until the test lets go (or 30 s
// pass, by which a change that waited for it is caught).
class LockHeldElsewhere {
 public:
  LockHeldElsewhere(std::shared_ptr<Memories> memories, const std::string& deleted) : m_memories(std::move(memories)) {
    m_memories->tellDeletions([this](const std::vector<std::string>&) {
      std::unique_lock lock(m_gate);
      m_holding = true;
      m_turned.notify_all();
      m_timedOut = !m_turned.wait_for(lock, std::chrono::seconds(30), [&] { return m_letGo; });
    });
    m_other = std::thread([this, deleted] { (void)m_memories->remove(deleted); });
    std::unique_lock lock(m_gate);
    m_held = m_turned.wait_for(lock, std::chrono::seconds(30), [&] { return m_holding; });
  }
  ~LockHeldElsewhere() { letGo(); }

  bool held() const { return m_held; }
  // Whether the holder waited its 30 s: something waited behind it.
  bool timedOut() {
    std::lock_guard lock(m_gate);
    return m_timedOut;
  }
  void letGo() {
    {
      std::lock_guard lock(m_gate);
      m_letGo = true;
    }
    m_turned.notify_all();
    if (m_other.joinable()) m_other.join();
    m_memories->tellDeletions({});
  }

 private:
  std::shared_ptr<Memories> m_memories;
  std::mutex m_gate;
  std::condition_variable m_turned;
  bool m_holding = false;
  bool m_letGo = false;
  bool m_timedOut = false;
  bool m_held = false;
  std::thread m_other;
};

// The history sheet's changes are written the same way: while the memory's lock is held
// elsewhere, "Bring Back" leaves the window answerable, the sheet and the item's row say the
// change is on its way (the sheet takes no other change meanwhile), and it lands once the lock
// is let go, though the sheet and the window were closed meanwhile.
TEST_F(MemoryDesktopTest, AHistoryChangeWaitingForTheMemoryLandsThoughTheWindowClosedMeanwhile) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryItem teapot = keep("The green teapot is in the top cupboard", 30);
  teapot.text = "The green teapot is on the shelf now";
  ASSERT_TRUE(session->memories()->update(teapot, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  session->raiseMemoryRevision();
  const MemoryItem elsewhere = keep("Deleted by another part of the program", 10);
  opening->offMain = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  MemoryView& w = openWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(teapot.id) && !w.state().loading(); }, 30000));
  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  QPointer<HistorySheet> history = w.history();

  std::shared_ptr<Memories> memories = session->memories();
  LockHeldElsewhere lock(memories, elsewhere.id);
  ASSERT_TRUE(lock.held());
  click(history, "Bring Back");
  EXPECT_FALSE(lock.timedOut()) << "the sheet waited for the memory's lock";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        MemoryItemRow* row = rowOf(teapot.id);
        return history && findNamed<QLabel>(history, "Saving\u2026") && row && findNamed<QLabel>(row, "Saving\u2026");
      },
      30000));
  QAbstractButton* again = findNamed(history, "Bring Back");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->isEnabled());
  shoot(history, "memory-history-saving");
  click(history, "Done");
  EXPECT_FALSE(w.history());
  w.hide();
  EXPECT_FALSE(lock.timedOut());
  lock.letGo();

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto item = memories->item(teapot.id, assistant());
        return item && item->text == "The green teapot is in the top cupboard" && !w.state().writing();
      },
      30000));
  const auto item = memories->item(teapot.id, assistant());
  ASSERT_EQ(item->history().size(), 2u);
  EXPECT_EQ(item->history().back().text, "The green teapot is on the shelf now");
  EXPECT_FALSE(w.state().problem());
}

TEST_F(MemoryDesktopTest, DeletingAsksFirst) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  const MemoryItem note = keep("Old locker code");
  MemoryView& w = openWindow();
  choose(note.id, "Delete\u2026");
  ASSERT_TRUE(w.confirmation());
  shoot(w.confirmation(), "memory-delete-confirmation");
  // Heard whole from the button that has the keyboard, the one that keeps the note.
  QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(w.confirmation()->focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->text(QAccessible::Name).toStdString(), "Cancel");
  EXPECT_EQ(focused->text(QAccessible::Description).toStdString(),
            "Delete this for good? It is removed from this assistant's memory, with any files kept with it. This "
            "cannot be undone.");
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

  // Something the user copied meanwhile stays. A mark started after the copy, with the same
  // hold, comes once its clearing has run.
  choose(secret.id, "Copy");
  bool holdOver = false;
  QTimer::singleShot(clipboard.hold(), [&holdOver] { holdOver = true; });
  QApplication::clipboard()->setText("my own words");
  ASSERT_TRUE(QTest::qWaitFor([&] { return holdOver; }, 10000));
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(QApplication::clipboard()->text(), "my own words");
}

// Past the gate, a private item's words leave the screen with it and reach only the clipboard
// that clears itself: the editor's Copy goes there, the history's words are not selectable,
// and a screen lock closes both sheets.
TEST_F(MemoryDesktopTest, APrivateItemsSheetsCloseWithTheGateAndCopyOnlyBriefly) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryItem secret = keep("Passport number X1234567", 0, true);
  secret.text = "Passport number X7654321";
  ASSERT_TRUE(session->memories()->update(secret, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  session->raiseMemoryRevision();
  MemoryView& w = openWindow();
  click(&w, "Show Private note");
  ASSERT_TRUE(access.isOpen());

  choose(secret.id, "Edit\u2026");
  ASSERT_TRUE(w.editor());
  QPlainTextEdit* text = w.editor()->text();
  text->setFocus();
  text->selectAll();
  QApplication::clipboard()->setText("before");
  QSignalSpy cleared(&clipboard, &BriefClipboard::cleared);
  QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Passport number X7654321");
  ASSERT_TRUE(cleared.wait(3000)) << "the editor's copy went past the clipboard that clears itself";
  EXPECT_EQ(QApplication::clipboard()->text(), "");

  // A word picked with the mouse is selected, yet never left on PRIMARY for any program to read.
  QApplication::clipboard()->setText("before", QClipboard::Selection);
  QTextCursor word = text->textCursor();
  word.setPosition(3);
  QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, text->cursorRect(word).center());
  ASSERT_TRUE(text->textCursor().hasSelection());
  EXPECT_FALSE(QApplication::clipboard()->text(QClipboard::Selection).contains("Passport"))
      << QApplication::clipboard()->text(QClipboard::Selection).toStdString();

  // The whole note picked with the keyboard, a no-break space in it: the clipboard reads that
  // as a plain space, so its words are not the editor's to the letter.
  text->setPlainText(QStringLiteral("Passport\u00A0number X7654321"));
  QApplication::clipboard()->setText("before", QClipboard::Selection);
  QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(text->textCursor().hasSelection());
  EXPECT_FALSE(QApplication::clipboard()->text(QClipboard::Selection).contains("X7654321"))
      << QApplication::clipboard()->text(QClipboard::Selection).toStdString();

  // What was typed survives the gate closing and comes back with the next confirmation.
  text->setPlainText("Passport number X7654321, renewed in May");
  access.lock();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.editor(); }, 5000)) << "the editor stayed open past the gate";
  EXPECT_FALSE(w.state().editing());
  EXPECT_EQ(w.state().draft(), "");
  // The window says where the edit went and how to get it back.
  const auto putAsideShown = [&] {
    return std::ranges::any_of(w.findChildren<QLabel*>(), [](const QLabel* label) {
      return label->isVisible() && label->text() == MemoryWindowState::privateEditHeld;
    });
  };
  EXPECT_TRUE(QTest::qWaitFor(putAsideShown, 5000)) << "nothing says the private edit was put aside";
  click(&w, "Show Private note");
  ASSERT_TRUE(access.isOpen());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.editor() != nullptr; }, 5000)) << "the held edit did not come back";
  EXPECT_EQ(w.editor()->text()->toPlainText(), "Passport number X7654321, renewed in May");
  EXPECT_FALSE(w.state().problem()) << "the put-aside words outlast the edit's return";
  w.editor()->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.editor(); }, 5000));

  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  HistorySheet* history = w.history();
  settle();
  for (QLabel* label : history->findChildren<QLabel*>()) {
    if (label->text().contains("Passport")) {
      EXPECT_FALSE(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    }
  }
  access.lock();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.history(); }, 5000)) << "the history stayed open past the gate";
  EXPECT_FALSE(w.state().historyOf());
}

// Kept words, titles, file names, the assistant's name and the problems that name a file come
// from outside the program: the window, its editor, history and questions show them as they stand.
TEST_F(MemoryDesktopTest, OutsideTextIsShownAsText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string hostile = test::kHostile.toStdString();
  startWithMemory();
  session->updateSettings([&](AppSettings& s) { s.assistants[0].name = hostile; });
  const auto titled = session->memories()->add(hostile, assistant(), MemoryItem::Source::typed, {}, true, std::nullopt,
                                               false, hostile, std::chrono::time_point_cast<std::chrono::microseconds>(clock));
  ASSERT_TRUE(titled);
  const MemoryItem plain = keep(hostile, 30);
  keep(hostile, 40, true);
  MemoryView& w = openWindow();
  click(&w, "Show Private note");

  // A dropped file kept under its name, and one that could not be kept, named in the problem.
  const auto kept = folder / (test::kHostile.toStdString() + ".txt");
  const auto refused = folder / (test::kHostile.toStdString() + ".bin");
  std::ofstream(kept) << "kept words";
  std::ofstream(refused) << std::string("\x00\x01\x02\xff", 4);
  ASSERT_TRUE(w.state().drop({kept, refused}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().problem() && w.state().items().size() == 4; }, 20000));
  settle();
  shoot(&w, "memory-outside-text");
  EXPECT_EQ(test::markupShown(w), "");
  EXPECT_GE(test::hostileShownAsText(w), 4);

  choose(plain.id, "Edit\u2026");
  ASSERT_TRUE(w.editor());
  EXPECT_EQ(test::markupShown(*w.editor()), "");
  QPlainTextEdit* text = w.editor()->text();
  text->selectAll();
  QTest::keyClicks(text, test::kHostile + " again");
  click(w.editor(), "Save");
  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  shoot(w.history(), "memory-history-outside-text");
  EXPECT_EQ(test::markupShown(*w.history()), "");
  EXPECT_GE(test::hostileShownAsText(*w.history()), 1);
  click(w.history(), "Done");

  choose(titled->id, "Delete\u2026");
  ASSERT_TRUE(w.confirmation());
  shoot(w.confirmation(), "memory-delete-outside-text");
  EXPECT_EQ(test::markupShown(*w.confirmation()), "");
  w.confirmation()->reject();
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

// A redraw that changes nothing on the locked page (the settings written elsewhere, say)
// keeps its controls: the keyboard and a screen reader stay where they were.
TEST_F(MemoryDesktopTest, TheLockedPageKeepsItsControlsUntilItsStateChanges) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  keep("from before");
  (void)forgetKey();
  opening->openMemory();
  MemoryView& w = openWindow();
  const auto redrawnForNothing = [&] {
    session->updateSettings([](AppSettings& s) { s.jiraSite = s.jiraSite.empty() ? "https://a.example" : ""; });
    settle();
  };

  QPointer<QLineEdit> field = findNamed<QLineEdit>(&w, "Memory key");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClicks(field, "ABCD-EFGH");
  redrawnForNothing();
  ASSERT_TRUE(field);
  EXPECT_EQ(w.focusWidget(), field.data());
  EXPECT_EQ(field->text(), "ABCD-EFGH");

  QPointer<QWidget> open = findNamed(&w, "Open memory");
  ASSERT_TRUE(open && open->isEnabled());
  open->setFocus();
  redrawnForNothing();
  ASSERT_TRUE(open);
  EXPECT_EQ(w.focusWidget(), open.data());

  // Its state changes: the page says so, and its new controls are kept in turn.
  click(&w, "Open memory");
  ASSERT_EQ(w.state().locked(), MemoryWindowState::Locked::wrongKey);
  const QList<QLabel*> labels = w.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
    return label->isVisible() && label->text() == "That key does not open this memory. Check it and try again.";
  }));
  field = findNamed<QLineEdit>(&w, "Memory key");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  redrawnForNothing();
  ASSERT_TRUE(field);
  EXPECT_EQ(w.focusWidget(), field.data());

  // Closed and shown again: the typed key is gone from its field.
  w.hide();
  settle();
  w.show();
  settle();
  field = findNamed<QLineEdit>(&w, "Memory key");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(findNamed(&w, "Open memory")->isEnabled());
}

// A confirmation or a sheet is a window of its own, which takes no palette from its parent:
// it wears the window's skin, dark or light, like the window it shows over, and follows it.
TEST_F(MemoryDesktopTest, ConfirmationsAndSheetsWearTheWindowsSkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  MemoryItem note = keep("The green teapot is in the top cupboard", 30);
  note.text = "The green teapot is on the shelf";
  ASSERT_TRUE(session->memories()->update(note, std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  MemoryView& w = openWindow();
  const auto wearsTheWindowsSkin = [&](QWidget& window, const QString& name) {
    shoot(&window, name);
    EXPECT_EQ(window.palette().color(QPalette::Window), Skinned::background(&w)) << name.toStdString();
    EXPECT_EQ(window.palette().color(QPalette::WindowText), Skinned::primaryText(&w)) << name.toStdString();
    EXPECT_EQ(Skinned::isDark(&window), Skinned::isDark(&w)) << name.toStdString();
  };
  for (const char* skin : {"midnight", "paper"}) {
    SCOPED_TRACE(skin);
    Skinned::apply(&w, SkinCatalog::skin(skin, {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(note.id) != nullptr; }, 20000));
    choose(note.id, "Delete\u2026");
    ASSERT_TRUE(w.confirmation());
    wearsTheWindowsSkin(*w.confirmation(), QString("memory-delete-confirmation-") + skin);
    w.confirmation()->reject();
    settle();
    choose(note.id, "Edit\u2026");
    ASSERT_TRUE(w.editor());
    wearsTheWindowsSkin(*w.editor(), QString("memory-editor-") + skin);
    w.editor()->reject();
    settle();
    click(&w, "History \u00B7 1 earlier version");
    ASSERT_TRUE(w.history());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.history()->state().loaded(); }, 20000));
    wearsTheWindowsSkin(*w.history(), QString("memory-history-") + skin);
    w.history()->reject();
    settle();
  }
  // The window changes its skin while a sheet is open: the sheet follows.
  click(&w, "History \u00B7 1 earlier version");
  ASSERT_TRUE(w.history());
  Skinned::apply(&w, SkinCatalog::skin("midnight", {}));
  settle();
  ASSERT_TRUE(w.history());
  wearsTheWindowsSkin(*w.history(), "memory-history-followed");
  w.history()->reject();
  settle();
}

// The kept items are walked by the keyboard as a list: each row takes the focus, marked on
// screen in the skin's accent, Up and Down walk the rows and build them on the way, Return opens
// the row's actions, and after an action the keyboard stays on its item.
TEST_F(MemoryDesktopTest, TheKeyboardWalksTheKeptItemsAsAList) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startWithMemory();
  constexpr int kNotes = 45;
  std::vector<MemoryItem> notes;
  for (int i = 0; i < kNotes; ++i) notes.push_back(keep("Filler note " + std::to_string(i), 60 + kNotes - i));
  const MemoryItem locker = keep("The gym locker is number 42.", 2);
  const MemoryItem door = keep("The door code is 1111.", 1);
  MemoryView& w = openWindow();
  ASSERT_NE(rowOf(door.id), nullptr);
  const auto focusedRow = [] { return qobject_cast<MemoryItemRow*>(QApplication::focusWidget()); };

  // Tab from the search field lands on the first note itself.
  auto* search = findNamed<QLineEdit>(&w, "Search this memory");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  settle();
  QTest::keyClick(search, Qt::Key_Tab);
  settle();
  ASSERT_EQ(focusedRow(), rowOf(door.id));
  // The focus is marked, in the skin's accent, on a light skin and a dark one.
  for (const char* skin : {"paper", "midnight"}) {
    Skinned::apply(&w, SkinCatalog::skin(skin, {}));
    settle();
    MemoryItemRow* row = rowOf(door.id);
    ASSERT_EQ(focusedRow(), row) << skin;
    const auto edge = [](QWidget* of) {
      const QImage shown = of->grab().toImage();
      return shown.pixelColor(1, shown.height() / 2).rgb();
    };
    EXPECT_EQ(edge(row), Skinned::accent(row).rgb()) << skin;
    EXPECT_NE(edge(rowOf(locker.id)), Skinned::accent(row).rgb()) << skin;
    shoot(&w, QString("memory-focused-item-") + skin);
  }

  // Down and Up walk the items; the ends stay put.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  settle();
  ASSERT_EQ(focusedRow(), rowOf(locker.id));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  settle();
  EXPECT_EQ(focusedRow(), rowOf(door.id));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  settle();
  EXPECT_EQ(focusedRow(), rowOf(door.id));
  // Shift+Tab leaves the list for the search field: the scrolled area is no stop of its own.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), search);
  QTest::keyClick(search, Qt::Key_Tab);
  settle();
  ASSERT_EQ(focusedRow(), rowOf(door.id));

  // Return opens the row's actions, its first entry chosen; picking one keeps the keyboard on
  // the item, drawn anew.
  QPointer<MemoryItemRow> drawn = rowOf(door.id);
  QMenu* menu = drawn->actions()->menu();
  bool opened = false;
  QString chosen;
  QTimer::singleShot(200, [&] {
    opened = QApplication::activePopupWidget() == menu;
    if (!opened) return;
    if (menu->activeAction()) chosen = menu->activeAction()->text();
    for (QAction* action : menu->actions()) {
      if (action->text() == "Keep always in mind") action->trigger();
    }
    menu->close();
  });
  QTest::keyClick(drawn, Qt::Key_Return);
  settle();
  EXPECT_TRUE(opened);
  EXPECT_EQ(chosen, "Make Private") << "the menu opened from the keyboard has no entry chosen";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !drawn; }, 10000));
  EXPECT_EQ(focusedRow(), rowOf(door.id));

  // Down walks to the oldest note, whose row is built on the way and scrolled into view.
  for (int i = 0; i < kNotes + 1 && focusedRow() && focusedRow()->itemID() != notes.front().id; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    settle();
  }
  ASSERT_NE(focusedRow(), nullptr);
  EXPECT_EQ(focusedRow()->itemID(), notes.front().id);
  EXPECT_FALSE(focusedRow()->visibleRegion().isEmpty());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  settle();
  ASSERT_NE(focusedRow(), nullptr);
  EXPECT_EQ(focusedRow()->itemID(), notes.front().id);
}

// While the memory opens (a large one takes a while) the window says so; only an open that
// ended without the memory (here the keyring will not keep the new memory's key) offers Try again.
TEST_F(MemoryDesktopTest, AnOpeningMemoryIsShownAsOpeningThenAFailedOneOffersTryAgain) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  start();
  opening = std::make_unique<MemoryOpening>(*session);
  std::vector<std::function<void()>> sent;
  opening->offMain = [&](std::function<void()> job) { sent.push_back(std::move(job)); };
  secrets->failWrites = true;
  opening->place = MemoryOpening::Place{folder / "Memory", folder / "MemoryIndex.sqlite"};
  opening->openMemory();
  MemoryView& w = openWindow();
  const auto says = [&w](const QString& text) {
    for (QLabel* label : w.findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(says("Opening\u2026"));
  EXPECT_FALSE(says("The memory could not be opened"));
  EXPECT_EQ(findNamed(&w, "Try again"), nullptr);
  shoot(&w, "memory-opening");

  ASSERT_EQ(sent.size(), 1u);
  std::thread(std::move(sent.front())).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return findNamed(&w, "Try again") != nullptr; }, 10000));
  EXPECT_EQ(opening->problem(), MemoryAccess::Problem::failed("The key could not be kept in the keyring."));
  EXPECT_TRUE(says("The memory could not be opened"));
  shoot(&w, "memory-locked-could-not-open");
}

// An index that is no file on a disk mounted read-only: the window says the disk is read-only
// (what the user can mend), not that the index is in the way, and offers to try again.
TEST_F(MemoryDesktopTest, AMemoryOnAReadOnlyDiskIsToldAsSuchNotAsItsIndex) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::filesystem::path disk = folder / "read-only";
  const tovik::test::SmallDisk small(disk, "1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::filesystem::path index = disk / "MemoryIndex.sqlite";
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  start();
  opening = std::make_unique<MemoryOpening>(*session);
  opening->place = MemoryOpening::Place{folder / "Memory", index};
  opening->openMemory();
  MemoryView& w = openWindow();
  ASSERT_NE(findNamed(&w, "Try again"), nullptr);
  const auto labels = w.findChildren<QLabel*>();
  EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) {
    return label->isVisible() && label->text() == MemoryOpening::readOnlyText;
  })) << "the read-only disk not told";
  for (QLabel* label : labels) {
    EXPECT_FALSE(label->isVisible() && label->text().startsWith("Its word index can't be opened"))
        << "the index blamed for a read-only disk";
  }
  shoot(&w, "memory-locked-read-only-disk");
}

// After a private Copy another program takes the clipboard and then answers nobody (stopped,
// or hung). The lock's clearing and the one after the hold neither wait on it nor clear what
// it holds, and a later lock has nothing left to look for.
TEST_F(MemoryDesktopTest, AnotherProgramsClipboardIsNeitherReadNorClearedWhenOurCopyGoes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QSignalSpy cleared(&clipboard, &BriefClipboard::cleared);
  for (const bool atLock : {true, false}) {
    SCOPED_TRACE(atLock ? "a lock" : "the hold");
    clipboard.copy("Passport number X1234567");
    ASSERT_TRUE(QApplication::clipboard()->ownsClipboard());
    test::SilentClipboardOwner other;
    ASSERT_TRUE(other.owns);
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }, 5000));
    QElapsedTimer took;
    took.start();
    if (atLock) {
      clipboard.clearNow();
      clipboard.clearNow();
    } else {
      QTest::qWait(static_cast<int>(clipboard.hold().count()) + 200);
    }
    const qint64 waited = took.elapsed() - (atLock ? 0 : clipboard.hold().count() + 200);
    // Qt waits 5 s for an owner that does not answer; a second is ample for a loaded machine.
    EXPECT_LT(waited, 1000) << "the clearing waited on the other program";
    EXPECT_TRUE(other.ownsNow()) << "the other program's clipboard was cleared";
    clipboard.clearNow();
  }
  EXPECT_EQ(cleared.count(), 0);
}

}  // namespace
}  // namespace tovik::testing
