// The memory tools' names, risk and renaming, and their session backing outside a turn.

#include "AssistantCore/TurnScope.h"
#include "MemoryFixture.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/memory/MemoryTools.h"

namespace tovik::testing {
namespace {

ToolCall call(const std::string& name, const std::string& arguments) {
  // Arguments that don't parse become an empty object, so a slip in a raw string below reaches the
  // provider as missing arguments and not as a parse error.
  return ToolCall{"c", name, JSONValue::parse(arguments).value_or(JSONValue::object())};
}

TEST_F(MemoryTurnTest, RiskLevelsTraitsAndDefinitionsFollowTheName) {
  struct Row {
    std::string name;
    std::optional<RiskLevel> risk;
    ToolTraits traits;
    // remember_note and memory_read_private have a risk and traits but no definition: they are
    // names that resolved() gives to a call, not tools described to the model.
    bool served;
  };
  const std::vector<Row> table = {
      {"remember", RiskLevel::write, {}, true},
      {"remember_note", RiskLevel::act, {.sendsDataOut = true}, false},
      {"memory_search", RiskLevel::read, {.untrustedOutput = true}, true},
      {"memory_read", RiskLevel::read, {.untrustedOutput = true}, true},
      {"memory_read_private", RiskLevel::write, {.untrustedOutput = true}, false},
      {"read_document", RiskLevel::write, {.untrustedOutput = true}, true},
      {"say_as", RiskLevel::act, {}, true},
      {"forget", std::nullopt, {}, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(provider->riskLevel(row.name), row.risk);
    EXPECT_EQ(provider->traits(row.name), row.traits);
    EXPECT_EQ(provider->definition(row.name).has_value(), row.served);
    // What the model reads names this computer, never another platform's.
    if (row.served) { EXPECT_EQ(provider->definition(row.name)->description.find("Mac"), std::string::npos); }
  }
  const auto remember = provider->definition("remember");
  EXPECT_EQ(remember->inputSchema.get("required")->serialized(), R"(["note"])");
  EXPECT_EQ(remember->inputSchema.get("properties")->get("files")->get("items")->string("type"), "string");
  EXPECT_EQ(provider->definition("say_as")->inputSchema.get("required")->serialized(), R"(["word","like"])");
}

// remember_note carries the risk act where remember carries write, so the name decides which risk
// a call is judged by. Here a rename needs setKeepsFreely(true) and a note without a project; a
// project of nothing but white space counts as none.
TEST_F(MemoryTurnTest, RememberIsRenamedOnlyForAPlainNoteWhileTheMemoryIsOpen) {
  struct Row {
    std::string arguments;
    bool open;
    bool renamed;
  };
  // files may be absent, an empty list or a single string and the call still counts as plain, but
  // a list holding a number keeps the name remember.
  const std::vector<Row> table = {
      {R"({"note":"a"})", true, true},
      {R"({"note":"a","project":" \n "})", true, true},
      {R"({"note":"a","files":[]})", true, true},
      {R"({"note":"a","files":"~/x.txt"})", true, true},
      {R"({"note":"a","always":true,"attachments":true})", true, true},
      {R"({"note":"a","files":[3]})", true, false},
      {R"({"note":"a","project":"Garden"})", true, false},
      {R"({"note":"a"})", false, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.arguments);
    provider->setKeepsFreely(row.open);
    const ToolCall made = call("remember", row.arguments);
    const auto resolved = provider->resolved(made);
    EXPECT_EQ(resolved.has_value(), row.renamed);
    if (resolved) {
      EXPECT_EQ(resolved->name, "remember_note");
      // Only the name changes here; the arguments, even a files value given as a string instead of
      // a list, pass through as they were.
      EXPECT_EQ(resolved->arguments, made.arguments);
    }
  }
}

TEST_F(MemoryTurnTest, AReadIsRenamedOnlyForAPrivateItemOfTheTurnsAssistant) {
  Session& s = startMemoryTurns();
  openToolsMemory();
  const MemoryItem plain = keep("Plain");
  const MemoryItem secret = keep("Secret", true);
  const std::string own = s.settings().activeAssistant().id;
  // The id is wrapped in a space and a JSON line break, so the lookup further down succeeds only
  // if resolved() trims it.
  const ToolCall read = call("memory_read", R"({"id":" )" + secret.id + R"(\n"})");

  EXPECT_FALSE(provider->resolved(read));  // outside a turn
  {
    // The same read in another assistant's turn: the item isn't matched there, though its id is
    // right. The inner block ends this binding before the one for the item's own assistant is
    // made.
    const TurnScopeBinding binding(TurnScope{"chat", "someone-else"});
    EXPECT_FALSE(provider->resolved(read));
  }
  const TurnScopeBinding binding(TurnScope{"chat", own});
  EXPECT_FALSE(provider->resolved(call("memory_read", R"({"id":")" + plain.id + R"("})")));
  EXPECT_FALSE(provider->resolved(call("memory_read", R"({"id":"nothing"})")));
  const auto resolved = provider->resolved(read);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->name, "memory_read_private");
  // The rename rebuilds the arguments: the trimmed id and a neutral label in place of the item's
  // own text, so "Secret" doesn't travel with the call.
  EXPECT_EQ(resolved->arguments, JSONValue::object({{"id", secret.id}, {"name", "Private note"}}));
}

TEST_F(MemoryTurnTest, OnlyFilesInTheUsersOwnFoldersAreTaken) {
  Session& s = startMemoryTurns();
  const auto home = folder / "home";
  ASSERT_TRUE(writeFileAtomically(home / "Documents" / "a.txt", "a", {.createParents = true}));
  ASSERT_TRUE(writeFileAtomically(folder / "outside.txt", "b", {.createParents = true}));
  // The link itself lies in Documents but leads outside home, so its refusal shows that the target
  // decides and not the path as written.
  std::filesystem::create_symlink(folder / "outside.txt", home / "Documents" / "link.txt");
  const std::string refused = "Only a file in the user's own folders can be kept: ";
  // Being under home isn't enough: ~/Library, the hidden ~/.ssh and home itself are refused as
  // well. The first two rows are the same file, once with the tilde and once as a full path.
  const std::vector<std::pair<std::string, bool>> table = {
      {"~/Documents/a.txt", true},
      {(home / "Documents" / "a.txt").string(), true},
      {"~/Documents/link.txt", false},
      {"~/Library/prefs.txt", false},
      {"~/.ssh/id_rsa", false},
      {"~", false},
      {"/etc/passwd", false},
  };
  const TurnScopeBinding binding(TurnScope{"", s.settings().activeAssistant().id});
  for (const auto& [path, taken] : table) {
    SCOPED_TRACE(path);
    // Each path follows a good one, so a refused row also shows that one bad file fails the whole
    // list; back() is the row's own file. The error repeats the path as it was given, tilde
    // included.
    const auto files = MemoryTools::filesToRemember(s, false, {"~/Documents/a.txt", path}, home);
    ASSERT_EQ(files.has_value(), taken);
    if (taken) {
      EXPECT_EQ(files->back().name, "a.txt");
    } else {
      EXPECT_EQ(files.error().message(), refused + path);
    }
  }
  // With true, no paths and nothing attached in the conversation, the result is an error rather
  // than an empty list.
  EXPECT_EQ(MemoryTools::filesToRemember(s, true, {}, home).error().message(),
            "The user has not attached a file in this conversation.");
}

TEST_F(MemoryTurnTest, SearchAndReadFailVisiblyWhileTheMemoryIsClosed) {
  startMemoryTurns();
  const auto closed = provider->run(call("memory_search", R"({"query":"x"})"), {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Your memory can't be searched right now.");
  EXPECT_EQ(provider->run(call("memory_read", R"({"id":"x"})"), {}).error().message,
            "Your memory can't be read right now.");
  openToolsMemory();
  EXPECT_EQ(provider->run(call("memory_search", R"({"query":"zebra"})"), {}), "Nothing in your memory matches.");
  EXPECT_EQ(provider->run(call("memory_read", R"({"id":"nope"})"), {}).error().message,
            "There is no item with that id in your memory. Use an id from memory_search.");
  EXPECT_EQ(provider->run(call("forget", "{}"), {}).error().message, "Notes can't be saved right now.");
}

TEST_F(MemoryTurnTest, SayAsSetsAndClearsAWordWhateverItsCase) {
  Session& s = startMemoryTurns();
  EXPECT_EQ(provider->run(call("say_as", R"({"word":" cyda ","like":"cider"})"), {}),
            "From now on \"cyda\" is said like \"cider\" when replies are read aloud.");
  EXPECT_EQ(provider->run(call("say_as", R"({"word":"Cyda","like":"sider"})"), {}),
            "From now on \"Cyda\" is said like \"sider\" when replies are read aloud.");
  // The whole map is compared: the second call replaced the entry, so the key now has the latest
  // spelling and the first, cyda, is gone.
  EXPECT_EQ(s.settings().pronunciations, (std::map<std::string, std::string>{{"Cyda", "sider"}}));
  // An empty like removes the entry, which is found although its key is spelled Cyda.
  EXPECT_EQ(provider->run(call("say_as", R"({"word":"CYDA","like":""})"), {}), "\"CYDA\" is said as written again.");
  EXPECT_TRUE(s.settings().pronunciations.empty());
  EXPECT_EQ(provider->run(call("say_as", R"({"word":"","like":"x"})"), {}).error().message,
            "There is nothing to remember.");
}

TEST_F(MemoryTurnTest, ADocumentIsCutPast20000CharactersAndTooBigFilesAreNotRead) {
  startMemoryTurns();
  const auto home = folder / "home";
  // 20,000 is the last length given whole; with one character more the answer holds the first
  // 20,000 and the cut mark.
  ASSERT_TRUE(writeFileAtomically(home / "whole.txt", std::string(20'000, 'a'), {}));
  ASSERT_TRUE(writeFileAtomically(home / "long.txt", std::string(20'001, 'a'), {}));
  ASSERT_TRUE(writeFileAtomically(home / "blank.txt", " \n ", {}));
  const auto read = [&](const std::string& name) {
    // The path is pasted into the JSON unescaped, so the test folder's path must hold no quotes or
    // backslashes.
    return provider->run(call("read_document", R"({"path":")" + (home / name).string() + R"("})"), {});
  };
  EXPECT_EQ(*read("whole.txt"), "What \"whole.txt\" says:\n" + std::string(20'000, 'a'));
  EXPECT_EQ(*read("long.txt"), "What \"long.txt\" says:\n" + std::string(20'000, 'a') + "\n… (cut short)");
  EXPECT_EQ(*read("blank.txt"), "No writing could be read from \"blank.txt\".");
  EXPECT_EQ(read("missing.txt").error().message, "The file could not be read: " + (home / "missing.txt").string());

  // A file over the limit is refused from its size alone (a sparse file: nothing to read).
  { std::ofstream big(home / "big.txt"); }
  std::filesystem::resize_file(home / "big.txt", 20'000'001);
  EXPECT_NE(read("big.txt").error().message.find("big.txt"), std::string::npos);
}

TEST_F(MemoryTurnTest, NotesWithFilesKeepThemAndOneBadFileKeepsNothing) {
  Session& s = startMemoryTurns();
  const auto memories = openToolsMemory();
  const auto home = folder / "home";
  ASSERT_TRUE(writeFileAtomically(home / "lease.txt", "Rent is due on the first.", {}));
  const std::string lease = (home / "lease.txt").string();
  const std::string missing = (home / "gone.txt").string();
  EXPECT_EQ(provider->run(call("remember", R"({"note":"The lease","files":[")" + missing + R"("]})"), {}).error().message,
            "The file could not be read: " + missing);
  EXPECT_EQ(memories->count(s.settings().activeAssistant().id), 0);
  EXPECT_EQ(provider->run(call("remember", R"({"note":"The lease","files":[")" + lease + R"("]})"), {}),
            "Saved to your memory, with the file \"lease.txt\".");
  // The word lease is in the note and the file's name but not in what the file says, so this match
  // needs no look into its text.
  const auto found = provider->run(call("memory_search", R"({"query":"lease"})"), {});
  ASSERT_TRUE(found);
  EXPECT_NE(found->find("(files: lease.txt, shown with memory-file:"), std::string::npos);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(MemoryTurnTest, WhileTheMemoryIsClosedAPrivateNoteIsRefusedAndNeverStoredInSettings) {
  Session& s = startMemoryTurns();
  // The doubled backslash leaves a JSON escape in the string, which call() parses into a line
  // break, so the note arrives as two lines.
  const std::string zone =
      "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<\\nL898902C36UTO7408122F1204159ZE184226B<<<<<10";
  const auto refused = provider->run(call("remember", R"({"note":")" + zone + R"("})"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Notes can't be saved right now.");
  EXPECT_EQ(s.settings().activeAssistant().notes, "");
  EXPECT_EQ(stored().activeAssistant().notes, "");
  // A plain note still goes to the assistant's notes.
  EXPECT_EQ(provider->run(call("remember", R"({"note":"Likes green tea"})"), {}), "Saved to your notes about the user.");
  // The whole notes are compared, dash included, so this also shows that nothing of the refused
  // note was left behind.
  EXPECT_EQ(s.settings().activeAssistant().notes, "- Likes green tea");
}

}  // namespace
}  // namespace tovik::testing
