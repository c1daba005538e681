// Sending a message, attachments and private files.

#include <condition_variable>
#include <cstdlib>

#include "Accounts/Account.h"
#include "SessionFixture.h"

namespace tovik::testing {
namespace {

// Drives a Session through sending messages, with attached files that a privacy check may hold
// back from the model. A test sets the fixture's hooks, such as privateCheck, privateOpen or
// ownerConfirms, attaches files and sends. It then reads the result from the front ChatRun, the
// stored conversation and turns->started. The check answers some time after attach() returns, so
// tests spin the event loop until a condition holds before they judge it. Tests that bring their
// own privateCheck set it before start().
const PrivateDocumentKind kPassport{"Passport", "a passport"};

// Flattens a message into one string per block, in order, so a single comparison covers both the
// kinds of block and their sequence.
std::vector<std::string> describe(const Message& message) {
  std::vector<std::string> out;
  for (const ContentBlock& block : message.content) {
    switch (block.kind()) {
      case ContentBlock::Kind::context: out.push_back("context: " + *block.textValue()); break;
      case ContentBlock::Kind::text: out.push_back("text: " + *block.textValue()); break;
      // Attachments are described by name alone, so a difference in path or bytes does not show in
      // these strings.
      case ContentBlock::Kind::attachment: out.push_back("attachment: " + block.attachmentValue()->name); break;
      default: out.push_back("other"); break;
    }
  }
  return out;
}

class SendTest : public SessionTest {
 protected:
  SendTest() {
    // Recognises files whose name says they are a passport.
    privateCheck = [](const Attachment& attachment) -> std::optional<PrivateDocumentKind> {
      // The match is a case-sensitive substring: "passport-scan.txt" is private, "scan.txt" is
      // not, so tests using the latter mark it by hand or bring their own check.
      if (attachment.name.find("passport") != std::string::npos) return kPassport;
      return std::nullopt;
    };
    // Stands in for the memory text. R: marks an item recalled for the message and L: one kept
    // lately, so a test can tell which route an item took. With both lists empty it gives nullopt
    // and the message has no memory block.
    memory.recalled = [](const std::vector<MemoryItem>& recalled, const std::vector<MemoryItem>& lately,
                         const std::string& zone) -> std::optional<std::string> {
      if (recalled.empty() && lately.empty()) return std::nullopt;
      std::string block = "memory in " + zone + ":";
      for (const auto& item : recalled) block += " R:" + item.text;
      for (const auto& item : lately) block += " L:" + item.text;
      return block;
    };
    memory.fileFrom = [](const std::string& data, const std::string& name)
        -> std::expected<Memories::NewFile, std::string> {
      return Memories::NewFile{data, name, "text/plain", MemoryItem::File::Kind::text, data, std::nullopt};
    };
  }

  // Returns the newest attachment, relying on attach() adding at the end. It uses EXPECT_TRUE
  // because gtest's ASSERT macros need a function that returns void.
  Attachment attachText(const std::string& name, const std::string& bytes = "some words") {
    EXPECT_TRUE(session->attach(writeFile(name, bytes)));
    return session->attachments().back();
  }
};

TEST_F(SendTest, DateLineInTheUsersZone) {
  // The fixture's moment is 08:41 UTC. On 5 March Berlin is still on winter time, one hour ahead,
  // which gives 09:41.
  EXPECT_EQ(Session::dateLine(moment(), "Europe/Berlin"), "Current date and time: 2026-03-05T09:41 (Europe/Berlin).");
  EXPECT_EQ(Session::dateLine(moment(), "UTC"), "Current date and time: 2026-03-05T08:41 (UTC).");
}

// Without a zone of its own the session follows the system's, also when it changes while the
// program runs: the date line of the next message names the new zone.
TEST_F(SendTest, TheSystemsZoneIsFollowedWhileRunning) {
  auto withoutZone = parts();
  // A null timeZone is what makes the session ask the system for its zone.
  withoutZone.timeZone = nullptr;
  session = std::make_unique<Session>(std::move(withoutZone));
  const char* was = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer getenv returned. After that,
  // was is only compared with null.
  const std::string kept = was ? was : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(session->timeZone(), "Europe/Berlin");
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(session->timeZone(), "America/New_York");
  // New York is five hours behind UTC on this date, so 08:41 becomes 03:41.
  EXPECT_EQ(Session::dateLine(moment(), session->timeZone()),
            "Current date and time: 2026-03-05T03:41 (America/New_York).");
  // kept is empty both for an unset and for an empty TZ, so was decides between restoring and
  // unsetting. Otherwise later tests in this process would run in New York's zone.
  if (was) {
    ::setenv("TZ", kept.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST_F(SendTest, AMessageGetsItsContextIsSavedAndStartsATurn) {
  Session& s = start();
  const Attachment shared = attachText("notes.txt");
  s.addNotice("Old failure.");
  // Once the file's check has settled, the send has nothing to wait for, so the history can be
  // read as soon as send() returns.
  ASSERT_TRUE(spinUntil([&] { return s.front().settledFiles.contains(shared.path); }));

  ASSERT_TRUE(s.send("  hello \n", false));
  ChatRun& run = s.front();
  ASSERT_EQ(run.history.size(), 1u);
  // Context comes first, then files, then the words, which lose their outer white space: "  hello
  // \n" becomes "hello".
  EXPECT_EQ(describe(run.history[0]),
            (std::vector<std::string>{"context: Current date and time: 2026-03-05T09:41 (Europe/Berlin).",
                                      "attachment: notes.txt", "text: hello"}));
  ASSERT_EQ(run.items().size(), 1u);  // the notice went
  EXPECT_EQ(run.items()[0].text, "hello");
  EXPECT_EQ(run.items()[0].attachments, std::vector<Attachment>{shared});
  EXPECT_TRUE(run.attachments().empty());
  // Settles pending saves before the load, so the comparison does not depend on how quickly the
  // history is written.
  s.settleSaves();
  EXPECT_EQ(conversations->loadHistory("current"), run.history);
  ASSERT_EQ(turns->started.size(), 1u);
  EXPECT_EQ(turns->started[0].first, "current");
  EXPECT_EQ(turns->started[0].second, run.history);
}

TEST_F(SendTest, RefusalsChangeNothing) {
  Session& s = start();
  // White space counts as no text, and with no attachment there is nothing left to send.
  EXPECT_FALSE(s.send(" \n\t", false));
  const Attachment pending = attachText("a.txt");
  s.front().setRunning(true);
  EXPECT_FALSE(s.send("during the turn", false));
  // A refused send must leave the pending file in the composer, so the user can send it after the
  // turn.
  EXPECT_EQ(s.attachments(), std::vector<Attachment>{pending});
  EXPECT_TRUE(s.front().history.empty());

  // With an account service and nobody signed in, nothing is sent and no chat is opened.
  s.front().setRunning(false);
  s.setAccount(std::make_shared<Account>(AccountService{"https://accounts.invalid", "k"},
                                         std::make_shared<AccountWeb>(), std::make_shared<InMemorySecretStore>()));
  // Emptied first, so that finding no chats afterwards shows that the refused send opened none.
  s.chats().clear();
  EXPECT_FALSE(s.send("hello", false));
  EXPECT_TRUE(s.chats().empty());
  EXPECT_TRUE(turns->started.empty());
}

TEST_F(SendTest, BlankTextWithAnAttachmentIsSentAndSpokenRepliesBegin) {
  int begun = 0;
  AppSettings settings;
  settings.speakReplies = true;
  // Saved before start(), so the session begins with spoken replies switched on.
  store->save(settings);
  Session& s = start();
  s.speechHooks = SpeechHooks{.begin = [&] { ++begun; }};
  attachText("a.txt");
  ASSERT_TRUE(sendAndWait("   "));
  // The three spaces are trimmed to nothing, yet the text block is still added as the last one.
  EXPECT_EQ(describe(s.front().history[0]).back(), "text: ");
  // The mark for a spoken reply sits on the run. The user's own item was typed, so it stays
  // unmarked.
  EXPECT_TRUE(s.front().spoken);
  EXPECT_FALSE(s.front().items()[0].spoken);
  EXPECT_EQ(begun, 1);
}

TEST_F(SendTest, NotSavedWhenOpenedUnderAnEarlierChatKeeping) {
  Session& s = start();
  s.chatsKeptIn = 1;
  ASSERT_TRUE(s.send("hi", false));
  // Settling first means that a missing history shows no save was made, not that one is still
  // under way. The turn starts all the same.
  s.settleSaves();
  EXPECT_FALSE(conversations->loadHistory("current"));
  EXPECT_EQ(turns->started.size(), 1u);
}

TEST_F(SendTest, AttachmentLimitsPerSort) {
  Session& s = start();
  // Images and other files fill separate limits of four. The bytes are the same for all eight, so
  // the sort can come only from the name; .txt and .pdf share one limit.
  for (int i = 0; i < 4; ++i) attachText("p" + std::to_string(i) + ".png");
  for (int i = 0; i < 4; ++i) attachText("f" + std::to_string(i) + (i % 2 ? ".pdf" : ".txt"));

  EXPECT_FALSE(s.attach(writeFile("fifth.png", "x")));
  EXPECT_EQ(s.attachmentProblem(), "A message can carry 4 images at most.");
  EXPECT_FALSE(s.attach(writeFile("fifth.txt", "x")));
  EXPECT_EQ(s.attachmentProblem(), "A message can carry 4 files at most.");
  EXPECT_EQ(s.attachments().size(), 8u);
  // Refused copies leave nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "Conversations" / "current-files"),
                          std::filesystem::directory_iterator()),
            8);

  // Takes out p0.png, the first one attached. That frees one image place, which paste.png then
  // fills, and clears the earlier problem.
  s.removeAttachment(s.attachments().front());
  EXPECT_FALSE(s.attachmentProblem());
  EXPECT_TRUE(s.attach(std::string("pasted"), "paste.png"));
  // One byte over 20,000,000. Four files are already attached, so this one breaks both limits, and
  // the size is the one reported.
  EXPECT_FALSE(s.attach(std::string(20'000'001, 'x'), "huge.txt"));
  EXPECT_EQ(s.attachmentProblem(), "\"huge.txt\" is too big. Files up to 20 MB can be added.");
}

TEST_F(SendTest, ThePrivacyCheckMarksAPassportAndTheUsersChoiceWins) {
  Session& s = start();
  const Attachment passport = attachText("passport-scan.txt", "P<UTOERIKSSON<<ANNA<MARIA");
  ASSERT_TRUE(spinUntil([&] { return s.privacy(passport).isPrivate; }));
  // The reason is the second field of kPassport, as the check returned it.
  EXPECT_EQ(s.privacy(passport), (Session::Privacy{true, "a passport"}));

  privateOpen = true;  // the owner opened private items a moment ago
  s.keepPrivate(passport, false);
  EXPECT_EQ(s.privacy(passport), Session::Privacy{});
  s.keepPrivate(passport, true);
  // Marked again by the user, the file carries no reason: the check's "a passport" does not come
  // back.
  EXPECT_EQ(s.privacy(passport), (Session::Privacy{true, std::nullopt}));

  // Unmarked before the check ends: its later result changes nothing, and the file is sent.
  const Attachment second = attachText("passport-2.txt");
  // The name would make the check say passport, so a file that stays unmarked shows that the
  // user's choice outlasts the check's answer.
  s.keepPrivate(second, false);
  ASSERT_TRUE(spinUntil([&] { return true; }));
  for (int i = 0; i < 20; ++i) spin();
  EXPECT_FALSE(s.privacy(second).isPrivate);
  ASSERT_TRUE(sendAndWait(""));
  const auto blocks = describe(s.front().history[0]);
  EXPECT_NE(std::ranges::find(blocks, "attachment: passport-2.txt"), blocks.end());
}

// Taking a private mark off is how a private file becomes readable, to the model and on the
// screen alike: while private items are shut it asks the owner, and the mark goes only when
// they open. Marking a file private asks nobody.
TEST_F(SendTest, TakingAPrivateMarkOffAsksTheOwnerWhilePrivateItemsAreShut) {
  // open and confirms set up the fixture. asked is how many times the owner should be asked, and
  // staysPrivate is the expected mark afterwards.
  struct Row {
    const char* name;
    bool open;
    bool confirms;
    int asked;
    bool staysPrivate;
  };
  Session& s = start();
  int file = 0;
  // The last row would refuse if asked, so losing the mark there shows that open private items
  // need no confirmation.
  for (const Row& row : {Row{"shut, the owner refuses", false, false, 1, true},
                         Row{"shut, the owner confirms", false, true, 1, false},
                         Row{"open", true, false, 0, false}}) {
    SCOPED_TRACE(row.name);
    privateOpen = row.open;
    ownerConfirms = row.confirms;
    // Each row has its own file, scan-1 to scan-3. The default check does not match these names,
    // so the mark can come only from keepPrivate.
    const Attachment scan = attachText("scan-" + std::to_string(++file) + ".txt");
    // ownerAsked keeps counting across rows, so each row compares against its own starting value.
    const int before = ownerAsked;
    s.keepPrivate(scan, true);
    EXPECT_EQ(ownerAsked, before);
    s.keepPrivate(scan, false);
    EXPECT_EQ(ownerAsked - before, row.asked);
    EXPECT_EQ(s.privacy(scan).isPrivate, row.staysPrivate);
  }
  // Refused, the file stays out of the message.
  privateOpen = false;
  ownerConfirms = false;
  ASSERT_TRUE(sendAndWait(""));
  const auto blocks = describe(s.front().history[0]);
  // scan-1.txt kept its mark and is withheld, while scan-2.txt lost it and goes out, both in the
  // same message.
  EXPECT_EQ(std::ranges::find(blocks, "attachment: scan-1.txt"), blocks.end());
  EXPECT_NE(std::ranges::find(blocks, "attachment: scan-2.txt"), blocks.end());
}

TEST_F(SendTest, APrivateFileIsWithheldWhenNoMemoryIsOpen) {
  Session& s = start();
  const Attachment passport = attachText("passport.txt");
  ASSERT_TRUE(sendAndWait("keep this"));  // the check runs during the send
  // The note takes the place of the attachment block and names the kind the check found. With no
  // memory open it makes no mention of a saved item; compare the note in the next test.
  EXPECT_EQ(describe(s.front().history[0]),
            (std::vector<std::string>{
                "context: Current date and time: 2026-03-05T09:41 (Europe/Berlin).",
                "context: The user attached \"passport.txt\" to this message. It looks like a passport, so it is kept "
                "private and you are not shown it. Answer without it. If you need to see it, ask the user to attach "
                "it again and choose to send it to the AI.",
                "text: keep this"}));
  // Listed with the message, and known there as kept from the model.
  EXPECT_EQ(s.front().items()[0].attachments, std::vector<Attachment>{passport});
  // withheld holds paths, not names, so it can be matched against the attachments listed on the
  // same item.
  EXPECT_EQ(std::get<TranscriptItem::User>(s.front().items()[0].kind).withheld, std::vector<std::string>{passport.path});
}

TEST_F(SendTest, APrivateFileSealedIntoMemoryLeavesNoPlainCopy) {
  Session& s = start();
  auto memories = openMemory();
  const Attachment marked = attachText("scan.txt", "secret words");
  // Marked by the user, so the note below says the user chose it instead of naming a kind of
  // document.
  s.keepPrivate(marked, true);
  const int revision = s.memoryRevision();
  ASSERT_TRUE(sendAndWait(""));

  const auto items = memories->list("current", std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].isPrivate);
  EXPECT_FALSE(items[0].label);
  // The new private item is kept lately too, so the memory block comes before the note.
  EXPECT_EQ(describe(s.front().history[0])[2],
            "context: The user attached \"scan.txt\" to this message. The user chose that it is kept private and you "
            "are not shown it. It is saved in your memory as the private item \"scan.txt\". Show it to them with "
            "memory-item:" + items[0].id);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  // Once the content is sealed into memory, the attached copy on disk must be gone.
  EXPECT_FALSE(std::filesystem::exists(marked.path));
}

TEST_F(SendTest, TheMemoryBlockHoldsRecalledAndLatelyKeptItems) {
  Session& s = start();
  auto memories = openMemory();
  // Offsets count from the fixture's clock, cut to the microseconds that add() is given. Negative
  // values lie in the past.
  const auto at = [&](int seconds) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock + std::chrono::seconds(seconds));
  };
  using S = MemoryItem::Source;
  auto keep = [&](const std::string& text, S source, int seconds, bool pinned = false) {
    ASSERT_TRUE(memories->add(text, "current", source, {}, pinned, std::nullopt, false, std::nullopt, at(seconds)));
  };
  // One second more than the 86,400 of a day, which puts it just outside the window for lately
  // kept items.
  keep("too old", S::typed, -86'401);
  keep("just ahead", S::typed, 30);
  // This one, the digest and the turn are newer than every note, so their absence below comes from
  // the pin or the source and not from age.
  keep("pinned", S::typed, -10, true);
  keep("digest", S::digest, -20);
  keep("turn", S::turn, -25);
  // note1 to note6 are 100 to 600 seconds old. The block lists five items, newest first: "just
  // ahead" takes one place and note1 to note4 the rest, so note5 and note6 drop out.
  for (int i = 1; i <= 6; ++i) keep("note" + std::to_string(i), S::chat, -100 * i);

  ASSERT_TRUE(s.send("anything", false));
  EXPECT_EQ(describe(s.front().history[0])[1],
            "context: memory in Europe/Berlin: L:just ahead L:note1 L:note2 L:note3 L:note4");
}

TEST_F(SendTest, KeepingTextPrivatelyAndNamingIt) {
  Session& s = start();
  std::vector<std::optional<std::string>> answers;
  const auto answer = [&](std::optional<std::string> id) { answers.push_back(std::move(id)); };
  // A refusal is told by the return value alone. answer is not called, which the count of exactly
  // one answer further down confirms.
  EXPECT_FALSE(s.keepPrivately("no memory yet", answer));
  auto memories = openMemory();
  EXPECT_FALSE(s.keepPrivately(" \n ", answer));
  const int revision = s.memoryRevision();
  ASSERT_TRUE(s.keepPrivately("  door code 4711 \n", answer));
  ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  const std::string id = *answers[0];
  // Stored without its outer white space, like the text of a sent message.
  EXPECT_EQ(memories->item(id, "current")->text, "door code 4711");
  EXPECT_TRUE(memories->item(id, "current")->isPrivate);
  EXPECT_GT(s.memoryRevision(), revision);

  // Written in the order asked: the last name stands.
  s.namePrivate(id, "   ");
  s.namePrivate(id, "first");
  // Names are cut to 80 characters, so of these 100 the first 80 are kept.
  s.namePrivate(id, std::string(100, 'n'));
  ASSERT_TRUE(spinUntil([&] { return memories->item(id, "current")->label == std::string(80, 'n'); }));
  // One more turn of the loop, so an earlier name written late would show up here.
  spin();
  EXPECT_EQ(memories->item(id, "current")->label, std::string(80, 'n'));

  // A memory that cannot write answers with no id.
  const std::filesystem::path items = memories->folder() / "items";
  std::filesystem::remove_all(items);
  ASSERT_TRUE(writeFileAtomically(items, "not a folder"));
  ASSERT_TRUE(s.keepPrivately("pin 1234", answer));
  ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }));
  EXPECT_FALSE(answers[1]);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(SendTest, ACheckWhoseChatWasClosedIsDropped) {
  // Captured by reference, so the check must be finished before this test returns. The wait for
  // the resting count sees to that.
  std::atomic<bool> release = false;
  // Each copy of the check holds it; the check's thread lets its copy go once it has handed
  // its answer back.
  const auto held = std::make_shared<int>(0);
  privateCheck = [&release, held](const Attachment&) -> std::optional<PrivateDocumentKind> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kPassport;
  };
  Session& s = start();
  // Taken after start(), so copies of the check the session already holds are part of the baseline
  // and a higher count means a check is running.
  const long resting = held.use_count();
  ASSERT_TRUE(s.attach(writeFile("passport.txt", "words")));
  ASSERT_GT(held.use_count(), resting) << "the check runs";
  s.chats().clear();  // the chat goes while its check runs
  release = true;
  ASSERT_TRUE(spinUntil([&] { return held.use_count() == resting; }));
  // Posted after the answer, so run after it.
  bool after = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&after] { after = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(spinUntil([&] { return after; }));
  // With the old chat cleared, front() gives a run that must hold neither the file nor a late
  // private mark from its check.
  EXPECT_TRUE(s.front().attachments().empty());
  EXPECT_TRUE(s.front().privateFiles().empty());
}

// Quitting while a pasted file is still being checked keeps the message's words, marked as
// cut short; the file, never checked, stays out of what is kept.
TEST_F(SendTest, QuittingDuringACheckKeepsTheWordsCutShort) {
  // Shared ownership, because the check may still be looping after the session is gone and even
  // after the test has returned.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  privateCheck = [release](const Attachment&) -> std::optional<PrivateDocumentKind> {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::nullopt;
  };
  Session& s = start();
  const std::string id = s.settings().activeSessionID;
  ASSERT_TRUE(s.attach(writeFile("page.txt", "the page's words")));
  ASSERT_TRUE(s.send("What does this page say?", false));
  session.reset();  // quits while the check runs
  release->store(true);

  // Read straight after the session's destruction with no settleSaves, so quitting itself must
  // have written the message.
  const auto kept = conversations->loadHistory(id);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().role, Message::Role::user);
  ASSERT_EQ(kept->front().content.size(), 1u) << "no unchecked file";
  const std::string* words = kept->front().content.front().textValue();
  ASSERT_TRUE(words);
  // The mark is added to the user's words after a blank line. It is the sole block: an interrupted
  // message has no date line either.
  EXPECT_EQ(*words, "What does this page say?\n\n\u2026 (cut short)");
}

// A private check held until the test lets it go. A check still held after 20 s gives up and
// says so: the caller was waiting on it.
struct HeldCheck {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;         // guarded by lock
  bool open = false;     // guarded by lock
  bool gaveUp = false;   // guarded by lock

  // The returned function owns a share of the HeldCheck, so its lock and condition outlive a test
  // that ends while the check's thread is still inside. Call it as held->check(held).
  PrivateDocumentCheck check(std::shared_ptr<HeldCheck> self) {
    return [self](const Attachment&) -> std::optional<PrivateDocumentKind> {
      std::unique_lock hold(self->lock);
      ++self->calls;
      self->changed.notify_all();
      // Waiting gives up the lock, which lets release() and waited() take it meanwhile. The
      // predicate also covers a check that starts after release(): open is already true, so it
      // returns at once.
      if (!self->changed.wait_for(hold, std::chrono::seconds(20), [&] { return self->open; })) self->gaveUp = true;
      return kPassport;
    };
  }
  // open is not set back to false, so one release lets through the held checks and later ones too.
  void release() {
    std::lock_guard hold(lock);
    open = true;
    changed.notify_all();
  }
  bool waited() {
    std::lock_guard hold(lock);
    return gaveUp;
  }
};

TEST_F(SendTest, ASlowPrivateCheckHoldsNeitherTheSendNorTheQuit) {
  auto held = std::make_shared<HeldCheck>();
  privateCheck = held->check(held);
  Session& s = start();
  auto memories = openMemory();
  // HeldCheck calls any file a passport, so the plain name does not matter here.
  const Attachment passport = attachText("scan.txt", "P<UTOERIKSSON<<ANNA");
  ASSERT_TRUE(s.send("here it is", false));
  // Back at once: the composer is empty, the row shows, the chat runs and nothing is sent yet.
  EXPECT_FALSE(held->waited());
  ChatRun& run = s.front();
  EXPECT_TRUE(run.attachments().empty());
  ASSERT_EQ(run.items().size(), 1u);
  EXPECT_EQ(run.items()[0].attachments, std::vector<Attachment>{passport});
  // Not drawn in full before the check lands: named only, as being checked.
  const auto userOf = [&] { return std::get<TranscriptItem::User>(run.items()[0].kind); };
  EXPECT_EQ(userOf().checking, std::vector<std::string>{passport.path});
  EXPECT_TRUE(userOf().withheld.empty());
  EXPECT_TRUE(run.isRunning());
  EXPECT_TRUE(run.history.empty());
  EXPECT_FALSE(s.send("a second message", false)) << "sends stay in order";

  held->release();
  // The history is filled only once the check has answered, so this marks the point where the
  // message is really composed.
  ASSERT_TRUE(spinUntil([&] { return !run.history.empty(); }));
  EXPECT_FALSE(run.isRunning());
  const auto blocks = describe(run.history[0]);
  EXPECT_EQ(std::ranges::count_if(blocks, [](const std::string& b) { return b.starts_with("attachment:"); }), 0);
  EXPECT_TRUE(std::ranges::any_of(blocks, [](const std::string& b) { return b.find("It looks like a passport") != std::string::npos; }));
  EXPECT_FALSE(std::ranges::any_of(blocks, [](const std::string& b) { return b.find("ERIKSSON") != std::string::npos; }));
  // With a memory open, the withheld file is sealed there as one item.
  EXPECT_EQ(memories->list("current", std::nullopt, 10, false).size(), 1u);
  ASSERT_EQ(turns->started.size(), 1u);
  EXPECT_EQ(turns->started[0].second, run.history);
  s.settleSaves();
  EXPECT_EQ(conversations->loadHistory("current"), run.history);
  EXPECT_EQ(run.items().size(), 1u) << "the row is not shown twice";
  // The path has moved from checking to withheld on the same row.
  EXPECT_EQ(userOf().withheld, std::vector<std::string>{passport.path});
  EXPECT_TRUE(userOf().checking.empty());
}

TEST_F(SendTest, StopWhileAPrivateCheckRunsKeepsTheMessageUnanswered) {
  auto held = std::make_shared<HeldCheck>();
  privateCheck = held->check(held);
  Session& s = start();
  attachText("scan.txt");
  ASSERT_TRUE(s.send("never mind", false));
  // Stopped while the check is still held, so the order is certain: the stop comes first and the
  // check's answer after it.
  s.stop();
  held->release();
  ASSERT_TRUE(spinUntil([&] { return !s.front().history.empty(); }));
  EXPECT_FALSE(s.front().isRunning());
  EXPECT_EQ(describe(s.front().history[0]).back(), "text: never mind");
  // The message is kept in the history, but the stop holds back the turn that would have answered
  // it.
  EXPECT_TRUE(turns->started.empty());
}

TEST_F(SendTest, QuittingDoesNotWaitForAPrivateCheck) {
  auto held = std::make_shared<HeldCheck>();
  privateCheck = held->check(held);
  Session& s = start();
  attachText("scan.txt");
  // Makes sure the first check is inside its wait before going on. calls is read under the lock
  // because the check raises it on its own thread.
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard hold(held->lock);
    return held->calls == 1;
  }));
  attachText("second.txt");
  ASSERT_TRUE(s.send("", false));
  session.reset();
  // The session is already destroyed here. Had the destructor waited for the held check, the 20
  // seconds would have run out and gaveUp would be set.
  EXPECT_FALSE(held->waited());
  held->release();
}

TEST_F(SendTest, SettingsForAChatBehindCarryItsAssistantsBackEnd) {
  Session& s = start();
  // The new assistant becomes the active one, so the next line reads its chat's id and the change
  // of back end below applies to it.
  const std::string other = s.addAssistant("Other", {}, "");
  const std::string otherChat = s.settings().activeSessionID;
  s.updateSettings([](AppSettings& settings) { settings.backend = "ollama"; });
  ASSERT_TRUE(s.switchAssistant("current"));
  // Works out the settings for a chat that is not in front, with its own assistant as the active
  // one. The session's own settings stay on "claude", so nothing was switched.
  const AppSettings forOther = Session::settingsForChat(otherChat, s.settings());
  EXPECT_EQ(forOther.activeAssistantID, other);
  EXPECT_EQ(forOther.backend, "ollama");
  EXPECT_EQ(s.settings().backend, "claude");
}

}  // namespace
}  // namespace tovik::testing
