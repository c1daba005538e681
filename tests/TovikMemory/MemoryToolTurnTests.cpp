// The memory tools through real agent turns: the messages-API client against a local model
// server, the real agent loop and approval policy, and a real memory on disk.

#include <atomic>
#include <future>
#include <thread>

#include "MemoryFixture.h"
#include "AssistantCore/AtomicFile.h"
#include "TovikKit/memory/MemoryNotes.h"

namespace tovik::testing {
namespace {

std::vector<std::string> offeredTools(const JSONValue& body) {
  std::vector<std::string> names;
  if (const JSONValue* tools = body.get("tools"); tools && tools->arrayValue()) {
    for (const JSONValue& tool : *tools->arrayValue()) names.push_back(tool.string("name").value_or(""));
  }
  std::ranges::sort(names);
  return names;
}

TEST_F(MemoryTurnTest, APlainNoteIsKeptAtOnceThenFoundAndReadBackWhole) {
  Session& s = startMemoryTurns();
  const auto memories = openToolsMemory();
  model.script({Reply{"", {{"c1", "remember", R"({"note":"The spare key is under the blue pot.","always":true})"}}, "tool_use"},
                Reply{"Saved."}});
  const int revision = s.memoryRevision();
  ASSERT_TRUE(sendAndWait("Remember where the spare key is"));

  // Kept without a question: the plain note ran as "remember_note".
  const auto kept = memories->list(s.settings().activeAssistant().id, std::nullopt, 10, false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "The spare key is under the blue pot.");
  EXPECT_TRUE(kept[0].pinned);
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  EXPECT_TRUE(lastResultHas("Saved to your memory, to keep always in mind."));
  // The model is offered the five served tools, never a second name.
  EXPECT_EQ(offeredTools(model.bodies().front()),
            (std::vector<std::string>{"memory_read", "memory_search", "read_document", "remember", "say_as"}));

  const std::string id = kept[0].id;
  model.script({Reply{"", {{"c2", "memory_search", R"({"query":"spare key"})"}}, "tool_use"},
                Reply{"", {{"c3", "memory_read", R"({"id":"  )" + id + R"(  "})"}}, "tool_use"}, Reply{"Under the pot."}});
  ASSERT_TRUE(sendAndWait("Where is the spare key?"));
  EXPECT_FALSE(s.front().pendingApproval());
  const auto read = results();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_NE(read[1].find("[" + id + "] 2026-03-05: The spare key is under the blue pot.\n\nRead one in full with memory_read and its id."),
            std::string::npos);
  EXPECT_NE(read[2].find("Kept on 2026-03-05, always in mind.\n\nThe spare key is under the blue pot."), std::string::npos);
  EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, "Under the pot.");
}

// The memory is written on the tool's thread, not the window's: while another thread holds
// the memory's lock, the window's loop keeps turning through the model's remember. (A note
// with a file is asked about first, so the lock is taken once the turn has begun.)
TEST_F(MemoryTurnTest, ANoteIsWrittenWhileTheWindowKeepsTurning) {
  Session& s = startMemoryTurns();
  const auto memories = openToolsMemory();
  ASSERT_TRUE(writeFileAtomically(folder / "home" / "lease.txt", "Rent is due on the first."));
  const std::string gone = keep("Gone soon.").id;
  model.script({Reply{"", {{"c1", "remember", R"({"note":"The lease","files":["~/lease.txt"]})"}}, "tool_use"},
                Reply{"Ok."}});
  ASSERT_TRUE(s.send("Keep this", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));

  std::promise<void> holding;
  std::atomic<bool> release = false;
  std::atomic<bool> releasedByWindow = false;
  // The deletion hook runs under the memory's lock: held until the window says so, or 10 s.
  memories->tellDeletions([&](const std::vector<std::string>&) {
    holding.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    releasedByWindow = release.load();
  });
  std::thread holder([&] { (void)memories->remove(gone); });
  holding.get_future().wait();
  s.answerApproval(ApprovalChoice::allow);
  // Long enough for the tool to reach the memory; the window turns all the while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  release = true;
  holder.join();
  memories->tellDeletions({});
  EXPECT_TRUE(releasedByWindow) << "the window waited for the memory's lock";
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_TRUE(lastResultHas("Saved to your memory, with the file \"lease.txt\"."));
  const auto kept = memories->list(s.settings().activeAssistant().id, std::nullopt, 10, false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "The lease");
  EXPECT_EQ(kept[0].files.size(), 1u);
}

// A note the memory cannot write is told in the chat, not only to the model, in words for why:
// a full or read-only disk (here its items folder is a file, which no user, root included, can
// write into), or the memory's folder moved away while open (no stub is made in its place).
TEST_F(MemoryTurnTest, ANoteTheMemoryCannotWriteIsToldInTheChatWithWhy) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> spoil;
    std::string told;
  } cases[] = {
      {"full disk",
       [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder / "items");
         ASSERT_TRUE(writeFileAtomically(folder / "items", "not a folder"));
       },
       "A note couldn't be saved to your memory on disk (it may be full or read-only), so it was not kept."},
      {"moved away",
       [](const std::filesystem::path& folder) {
         std::filesystem::rename(folder, folder.parent_path() / "Trash");
       },
       "A note couldn't be saved, so it was not kept: your memory is not where it was. The folder it was kept in "
       "is gone. If you moved or deleted it by mistake, put it back (look in the Trash)."},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    Session& s = startMemoryTurns();
    const auto memories = openToolsMemory();
    row.spoil(memories->folder());
    model.script({Reply{"", {{"c1", "remember", R"({"note":"The boat leaves at nine."})"}}, "tool_use"}, Reply{"Hm."}});
    ASSERT_TRUE(sendAndWait("Remember when the boat leaves"));
    EXPECT_TRUE(lastResultHas("can't be saved"));
    const auto notices = rows<TranscriptItem::Notice>(s.front());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, row.told);
    if (std::string(row.name) == "moved away") EXPECT_FALSE(std::filesystem::exists(memories->folder()));
  }
}

// A note while the memory is shut is answered at once, into the assistant's notes: before it
// ever opened (asked about, then allowed), and once the shell closed it (the tools still
// holding what they were told when it opened).
TEST_F(MemoryTurnTest, ANoteWhileTheMemoryIsShutIsAnsweredAtOnce) {
  for (const bool wasOpen : {false, true}) {
    SCOPED_TRACE(wasOpen ? "closed after it was open" : "never opened");
    Session& s = startMemoryTurns();
    if (wasOpen) {
      openToolsMemory();
      s.setMemories(nullptr);
    }
    model.script({Reply{"", {{"c1", "remember", R"({"note":"Likes green tea"})"}}, "tool_use"}, Reply{"Noted."}});
    ASSERT_TRUE(s.send("Remember that I like green tea", false));
    ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value() || !s.front().isRunning(); }));
    if (s.pendingApproval()) s.answerApproval(ApprovalChoice::allow);
    ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); })) << "no answer from remember";
    EXPECT_TRUE(lastResultHas("Saved to your notes about the user."));
    EXPECT_TRUE(s.settings().activeAssistant().notes.ends_with("- Likes green tea"));
    EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, "Noted.");
    session.reset();
    opened.reset();
    std::filesystem::remove_all(folder / "Memory");
    std::filesystem::remove(folder / "index.sqlite");
  }
}

TEST_F(MemoryTurnTest, APrivateItemReachesTheModelOnlyAfterTheUserAllowsIt) {
  Session& s = startMemoryTurns();
  openToolsMemory();
  const MemoryItem secret = keep("Passport number X1234567", true, "Passport");
  model.script({Reply{"", {{"c1", "memory_read", R"({"id":")" + secret.id + R"("})"}}, "tool_use"}, Reply{"Shown."}});
  ASSERT_TRUE(s.send("What is my passport number?", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  // Asked about under the second name, with the item's name for the card.
  EXPECT_EQ(s.pendingApproval()->name, "memory_read_private");
  EXPECT_EQ(s.pendingApproval()->arguments.string("name"), "Passport");
  s.answerApproval(ApprovalChoice::deny);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(sentToModel().find("X1234567"), std::string::npos);
  EXPECT_NE(sentToModel().find("did not allow"), std::string::npos);

  model.script({Reply{"", {{"c2", "memory_read", R"({"id":")" + secret.id + R"("})"}}, "tool_use"}, Reply{"Here."}});
  ASSERT_TRUE(s.send("Please, show it to me", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_NE(sentToModel().find("X1234567"), std::string::npos);
}

TEST_F(MemoryTurnTest, ASearchWithholdsPrivateItemsWithoutAsking) {
  Session& s = startMemoryTurns();
  openToolsMemory();
  const MemoryItem secret = keep("Bank PIN for the blue card is 4711", true, "Bank card");
  model.script({Reply{"", {{"c1", "memory_search", R"({"query":"blue card"})"}}, "tool_use"}, Reply{"Found it."}});
  ASSERT_TRUE(sendAndWait("What about the blue card?"));
  EXPECT_FALSE(s.front().pendingApproval());
  EXPECT_EQ(sentToModel().find("4711"), std::string::npos);
  EXPECT_NE(sentToModel().find("memory-item:" + secret.id), std::string::npos);
}

TEST_F(MemoryTurnTest, NotesThatNeedTheUserWaitForApproval) {
  struct Row {
    std::string name;
    bool memoryOpen;
    std::string arguments;
  };
  const std::vector<Row> rowsToRun = {
      {"memory closed", false, R"({"note":"Likes tea"})"},
      {"for a project", true, R"({"note":"Ship on Friday","project":"Garden"})"},
      {"with files", true, R"({"note":"The lease","files":["~/lease.txt"]})"},
  };
  for (const Row& row : rowsToRun) {
    SCOPED_TRACE(row.name);
    Session& s = startMemoryTurns();
    if (row.memoryOpen) {
      openToolsMemory();
    } else {
      provider->setKeepsFreely(false);
      provider->setMemories(nullptr);
    }
    model.script({Reply{"", {{"c1", "remember", row.arguments}}, "tool_use"}, Reply{"Ok."}});
    ASSERT_TRUE(s.send("Keep this", false));
    ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
    EXPECT_EQ(s.pendingApproval()->name, "remember");
    s.answerApproval(ApprovalChoice::deny);
    ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
    session.reset();
    opened.reset();
    std::filesystem::remove_all(folder / "Memory");
    std::filesystem::remove(folder / "index.sqlite");
  }
}

TEST_F(MemoryTurnTest, APlainNoteAfterUntrustedOutputIsAskedAbout) {
  Session& s = startMemoryTurns();
  openToolsMemory();
  keep("Dentist on Tuesday");
  model.script({Reply{"", {{"c1", "memory_search", R"({"query":"dentist"})"}}, "tool_use"},
                Reply{"", {{"c2", "remember", R"({"note":"Dentist moved to Wednesday"})"}}, "tool_use"}, Reply{"Ok."}});
  ASSERT_TRUE(s.send("Move the dentist", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  EXPECT_EQ(s.pendingApproval()->name, "remember_note");
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(s.memories()->count(s.settings().activeAssistant().id), 2);
}

TEST_F(MemoryTurnTest, ReadingADocumentInTheHomeFolderAsksThenAnswersItsWords) {
  Session& s = startMemoryTurns();
  ASSERT_TRUE(writeFileAtomically(folder / "home" / "Documents" / "visa.txt", "Valid until 2027-01-31",
                                  {.createParents = true}));
  model.script({Reply{"", {{"c1", "read_document", R"({"path":"Documents/../Documents/visa.txt"})"}}, "tool_use"},
                Reply{"Ok."}});
  // A relative path resolves against the working folder, outside the home: refused.
  ASSERT_TRUE(s.send("Read it", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_TRUE(lastResultHas("Only a file in the user's own folders can be kept"));

  const std::string path = (folder / "home" / "Documents" / "visa.txt").string();
  model.script({Reply{"", {{"c2", "read_document", R"({"path":")" + path + R"("})"}}, "tool_use"}, Reply{"Ok."}});
  ASSERT_TRUE(s.send("Read it again", false));
  ASSERT_TRUE(spinUntil([&] { return s.pendingApproval().has_value(); }));
  EXPECT_EQ(s.pendingApproval()->name, "read_document");
  s.answerApproval(ApprovalChoice::allow);
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_TRUE(lastResultHas("What \"visa.txt\" says:\nValid until 2027-01-31"));
}

}  // namespace
}  // namespace tovik::testing
