// The operations that keep assistants, chats, projects and connections consistent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/UUID.h"
#include "Storage/AppSettings.h"

namespace tovik {
namespace {

using Chats = std::vector<ChatSessionEntry>;

// A record with the given assistants (ids) and chats ("id:assistant").
AppSettings record(std::vector<std::string> assistantIDs, std::vector<std::pair<std::string, std::string>> chats = {},
                   std::string activeAssistant = "", std::string activeSession = "") {
  AppSettings s;
  // Drops whatever assistants a default record starts with, so that positions such as
  // assistants[0] and the expected counts refer to the given ids alone.
  s.assistants.clear();
  for (auto& id : assistantIDs) s.assistants.emplace_back(id, "name-" + id, "", std::vector<std::string>{}, "", "");
  for (auto& [id, owner] : chats) s.sessions.push_back(ChatSessionEntry{id, owner});
  s.activeAssistantID = activeAssistant;
  s.activeSessionID = activeSession;
  return s;
}

TEST(StorageSettingsOperations, OpenSessionUsesTheAssistantIdOnce) {
  AppSettings s = record({"a"});
  const std::string random = newUUID();
  // The first chat takes the assistant's own id and the offered one goes unused. On the second
  // call "a" is taken, so the offered id is used. Neither call selects the new chat: both active
  // ids stay empty.
  EXPECT_EQ(s.openSession("a", random), "a");
  EXPECT_EQ(s.openSession("a", random), random);
  EXPECT_EQ(s.sessions, (Chats{{"a", "a"}, {random, "a"}}));
  EXPECT_EQ(s.activeSessionID, "");
  EXPECT_EQ(s.activeAssistantID, "");
}

TEST(StorageSettingsOperations, RepairOpensOneChatPerAssistant) {
  AppSettings s = record({"a", "b"}, {}, "b", "");
  s.repairSessions();
  EXPECT_EQ(s.sessions, (Chats{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(s.activeSessionID, "b");
  EXPECT_EQ(s.activeAssistantID, "b");
}

TEST(StorageSettingsOperations, RepairDropsOrphanAndRepeatedChats) {
  // The second "x" repeats an id and "y" belongs to an assistant that isn't in the list, so one
  // chat is left and the active id still points at it.
  AppSettings s = record({"a"}, {{"x", "a"}, {"x", "a"}, {"y", "gone"}}, "a", "x");
  s.repairSessions();
  EXPECT_EQ(s.sessions, (Chats{{"x", "a"}}));
  EXPECT_EQ(s.activeSessionID, "x");
}

TEST(StorageSettingsOperations, RepairMovesTheActiveChatToTheActiveAssistant) {
  // The active chat b1 belongs to b while the active assistant is a. The assistant wins, and the
  // choice falls on a1, the first of its chats, not on a2.
  AppSettings s = record({"a", "b"}, {{"a1", "a"}, {"b1", "b"}, {"a2", "a"}}, "a", "b1");
  s.repairSessions();
  EXPECT_EQ(s.activeSessionID, "a1");
  EXPECT_EQ(s.activeAssistantID, "a");
}

TEST(StorageSettingsOperations, RepairGivesEveryAssistantAChatAndFixesTheActiveAssistant) {
  // "gone" matches no assistant, so the first one, a, becomes active along with its chat. b has no
  // chat and gets one appended under its own id.
  AppSettings s = record({"a", "b"}, {{"a", "a"}}, "gone", "");
  s.repairSessions();
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[1].assistantID, "b");
  EXPECT_EQ(s.sessions[1].id, "b");
  EXPECT_EQ(s.activeAssistantID, "a");
  EXPECT_EQ(s.activeSessionID, "a");

  // A chat already bears "b", so b's new chat gets a fresh id.
  AppSettings t = record({"a", "b"}, {{"b", "a"}}, "a", "b");
  t.repairSessions();
  ASSERT_EQ(t.sessions.size(), 2u);
  EXPECT_TRUE(isUUID(t.sessions[1].id));
  EXPECT_EQ(t.sessions[1].assistantID, "b");
}

TEST(StorageSettingsOperations, RepairOfAConsistentRecordChangesNothing) {
  // b has two chats and the second is active. The repair must keep that choice rather than go back
  // to b's first chat.
  AppSettings s = record({"a", "b"}, {{"a", "a"}, {"b", "b"}, {"c", "b"}}, "b", "c");
  AppSettings before = s;
  s.repairSessions();
  EXPECT_EQ(s, before);

  AppSettings fresh;
  fresh.repairSessions();
  // The first repair may fill in a default record, so the comparison is between one repair and
  // two: a second pass must find nothing left to do.
  AppSettings again = fresh;
  again.repairSessions();
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(fresh.sessions, (Chats{{"current", "current"}}));
}

TEST(StorageSettingsOperations, CloseSession) {
  struct Row {
    const char* name;
    AppSettings start;
    const char* close;
    bool closed;
    const char* activeSession;
    const char* activeAssistant;
  };
  // Closing the active chat selects the one that moves into its place: with x, y, z and y closed,
  // z at position 1. When the last position is closed, the choice falls back to the one before it,
  // so closing z selects y. The active assistant follows the owner of the selected chat. The only
  // chat can't be closed, and an unknown id changes nothing; both return false.
  const std::vector<Row> rows = {
      {"only chat", record({"a"}, {{"a", "a"}}, "a", "a"), "a", false, "a", "a"},
      {"unknown chat", record({"a"}, {{"a", "a"}, {"b", "a"}}, "a", "a"), "zz", false, "a", "a"},
      {"active in the middle", record({"a", "b"}, {{"x", "a"}, {"y", "a"}, {"z", "b"}}, "a", "y"), "y", true, "z",
       "b"},
      {"active at the end", record({"a", "b"}, {{"x", "a"}, {"y", "b"}, {"z", "a"}}, "a", "z"), "z", true, "y",
       "b"},
      {"not active", record({"a"}, {{"x", "a"}, {"y", "a"}}, "a", "x"), "y", true, "x", "a"},
      {"last of its assistant", record({"a", "b"}, {{"a", "a"}, {"b", "b"}}, "a", "a"), "a", true, "b", "b"},
  };
  // Taken by value because closeSession changes the record and the table is const.
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.start.closeSession(row.close), row.closed);
    EXPECT_EQ(row.start.activeSessionID, row.activeSession);
    EXPECT_EQ(row.start.activeAssistantID, row.activeAssistant);
  }
}

TEST(StorageSettingsOperations, ClosingAnAssistantsLastChatIsRepairedWithANewOne) {
  AppSettings s = record({"a", "b"}, {{"a", "a"}, {"b", "b"}}, "a", "a");
  ASSERT_TRUE(s.closeSession("a"));
  s.repairSessions();
  // The new chat goes to the end of the list and can be called "a" again, since closing freed that
  // id. The active chat stays b, which the close had already selected.
  EXPECT_EQ(s.sessions, (Chats{{"b", "b"}, {"a", "a"}}));
  EXPECT_EQ(s.activeSessionID, "b");
}

TEST(StorageSettingsOperations, RemoveAssistant) {
  AppSettings one = record({"a"}, {{"a", "a"}}, "a", "a");
  // The last assistant can't be removed, so the record keeps at least one.
  EXPECT_FALSE(one.removeAssistant("a"));
  EXPECT_EQ(one.assistants.size(), 1u);

  AppSettings s = record({"a", "b", "c"}, {{"a1", "a"}, {"b1", "b"}, {"a2", "a"}, {"c1", "c"}}, "a", "a2");
  EXPECT_FALSE(s.removeAssistant("zz"));
  EXPECT_TRUE(s.removeAssistant("a"));
  EXPECT_EQ(s.sessions, (Chats{{"b1", "b"}, {"c1", "c"}}));
  // The selection goes to the first chat left, b1, not to c1, which came after the closed a2 as
  // closeSession would choose. The active assistant becomes that chat's owner.
  EXPECT_EQ(s.activeSessionID, "b1");
  EXPECT_EQ(s.activeAssistantID, "b");

  // Every chat was the removed assistant's: they stay until the repair replaces them.
  AppSettings t = record({"a", "b"}, {{"a1", "a"}, {"a2", "a"}}, "a", "a1");
  EXPECT_TRUE(t.removeAssistant("a"));
  EXPECT_EQ(t.sessions, (Chats{{"a1", "a"}, {"a2", "a"}}));
  EXPECT_EQ(t.activeAssistantID, "b");
  // Needed after such a removal: until it runs, the active assistant is b while the chats still
  // name a.
  t.repairSessions();
  EXPECT_EQ(t.sessions, (Chats{{"b", "b"}}));
  EXPECT_EQ(t.activeSessionID, "b");
}

TEST(StorageSettingsOperations, ProjectsAndConnectionsPerAssistant) {
  AppSettings s = record({"a", "b"}, {}, "a");
  s.projects = {ProjectEntry{"one", "/1", false, ""}, ProjectEntry{"two", "/2", false, ""}};
  s.connections = {ConnectionEntry{"c1"}, ConnectionEntry{"c2"}};

  // An assistant without an assignment sees all projects, and so does an id that isn't in the
  // list.
  EXPECT_EQ(s.projectsFor("nobody"), s.projects);
  EXPECT_EQ(s.assistantNamesReading("/2"), (std::vector<std::string>{"name-a", "name-b"}));

  s.assignProjects({"/2", "/1"}, "b");
  EXPECT_EQ(s.projectsFor("b"), s.projects) << "in the order of the project list";
  // An empty assignment is not the same as none: a now sees no projects, where before this call it
  // saw both.
  s.assignProjects({}, "a");
  EXPECT_TRUE(s.projectsFor("a").empty());
  EXPECT_TRUE(s.visibleProjects().empty());
  EXPECT_EQ(s.assistantNamesReading("/1"), std::vector<std::string>{"name-b"});
  s.giveProjectToActiveAssistant("/1");
  // Giving the same project twice must leave one path in the assignment.
  s.giveProjectToActiveAssistant("/1");
  EXPECT_EQ(s.assignedProjectPaths("a"), std::vector<std::string>{"/1"});
  EXPECT_EQ(s.visibleProjects(), std::vector<ProjectEntry>{s.projects[0]});

  // An assistant that may use every connection keeps none.
  s.giveConnectionToActiveAssistant("c3");
  // Storing a list with just "c3" would narrow a from every connection to that one, so the
  // assignment has to stay unset.
  EXPECT_FALSE(s.assignedConnectionIDs("a"));
  s.assignConnections({"c2"}, "b");
  EXPECT_EQ(s.connectionsFor("b"), std::vector<ConnectionEntry>{ConnectionEntry{"c2"}});
  EXPECT_EQ(s.assistantNamesUsing("c1"), std::vector<std::string>{"name-a"});
  EXPECT_EQ(s.visibleConnections(), s.connections);
}

TEST(StorageSettingsOperations, CarryBackendBetweenAssistants) {
  AppSettings s = record({"a", "b"}, {}, "b");
  s.backend = "ollama";
  s.model = "m-a";
  const BackendChoice inUse{"ollama", "m-a", s.ollamaBaseURL, s.openAIBaseURL};

  // b has no choice of its own: it starts with a's back end.
  s.carryBackend("a");
  EXPECT_EQ(s.assistants[0].backendChoice, inUse);
  EXPECT_EQ(s.model, "m-a");

  s.assistants[1].backendChoice = BackendChoice{"openai", "m-b", "http://o", "http://x/v1"};
  s.activeAssistantID = "b";
  s.carryBackend("a");
  EXPECT_EQ(s.backend, "openai");
  EXPECT_EQ(s.model, "m-b");
  EXPECT_EQ(s.openAIBaseURL, "http://x/v1");

  AppSettings same = s;
  // Leaving and entering the same assistant must change nothing, not even its saved choice.
  same.carryBackend("b");
  EXPECT_EQ(same, s);
}

TEST(StorageSettingsOperations, ActiveAssistantFieldsReadAndWriteThroughTheEntry) {
  AppSettings s = record({"a", "b"}, {}, "b");
  // The setters write into the entry activeAssistantID names, here position 1, so a's entry keeps
  // its name.
  s.setAssistantName("Bea");
  s.setAssistantRole("editor");
  s.setEnabledSkills({"x"});
  EXPECT_EQ(s.assistants[1].name, "Bea");
  EXPECT_EQ(s.assistantRole(), "editor");
  EXPECT_EQ(s.enabledSkills(), std::vector<std::string>{"x"});
  EXPECT_EQ(s.assistants[0].name, "name-a");

  AppSettings empty = record({});
  // With no assistants at all, reading still gives an entry with the id "current". After a setter
  // has run, that entry is in the list, so the written notes aren't lost.
  EXPECT_EQ(empty.activeAssistant().id, "current");
  empty.setAssistantNotes("n");
  ASSERT_EQ(empty.assistants.size(), 1u);
  EXPECT_EQ(empty.assistants[0].id, "current");
  EXPECT_EQ(empty.assistants[0].name, "Tovik");
  EXPECT_EQ(empty.assistantNotes(), "n");

  // The given id is used as it is and the entry goes to the end. Adding doesn't select it: b stays
  // active.
  const std::string id = s.addAssistant("New", {"k"}, "owl", "N-1");
  EXPECT_EQ(id, "N-1");
  EXPECT_EQ(s.assistants.back(), AssistantEntry("N-1", "New", "", {"k"}, "owl", ""));
  EXPECT_EQ(s.activeAssistantID, "b");
}

}  // namespace
}  // namespace tovik
