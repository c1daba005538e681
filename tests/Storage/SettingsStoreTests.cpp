// The settings store on the preferences: defaults for anything unreadable, round trips,
// separate users, and damaged records kept aside before they are replaced.
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "Storage/SettingsStore.h"
#include "TempFolder.h"

namespace tovik {
namespace {

class StorageSettingsStore : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return Preferences::fileIn(m_home.path()); }
  std::shared_ptr<Preferences> preferences() {
    if (!m_prefs) m_prefs = std::make_shared<Preferences>(file());
    return m_prefs;
  }
  SettingsStore store(std::string key = "settings@u1") { return SettingsStore(preferences(), std::move(key)); }
  // The files that hold records kept aside.
  std::vector<std::filesystem::path> setAside() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_home.path())) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) out.push_back(entry.path());
    }
    return out;
  }

  static AppSettings changed() {
    AppSettings s;
    s.model = "claude-haiku";
    s.idleSeconds = 120;
    s.assistants.emplace_back("B", "Bo", "", std::vector<std::string>{}, "", "");
    s.sessions = {ChatSessionEntry{"current", "current"}, ChatSessionEntry{"B", "B"}};
    s.activeAssistantID = "B";
    s.activeSessionID = "B";
    return s;
  }

  TempFolder m_home;
  std::shared_ptr<Preferences> m_prefs;
};

TEST_F(StorageSettingsStore, KeyNamesTheUser) {
  EXPECT_EQ(SettingsStore::keyFor("u-42"), "settings@u-42");
  EXPECT_EQ(SettingsStore::keyFor(std::nullopt), "settings");
}

TEST_F(StorageSettingsStore, NothingStoredLoadsTheDefaults) {
  EXPECT_EQ(store().load(), AppSettings());
  EXPECT_TRUE(setAside().empty());
}

TEST_F(StorageSettingsStore, SavedRecordLoadsBackAfterReopening) {
  store().save(changed());
  EXPECT_EQ(store().load(), changed());

  m_prefs.reset();
  EXPECT_EQ(store().load(), changed());
  // Stored as the compact record text, key order kept.
  const std::string bytes = preferences()->data("settings@u1").value();
  EXPECT_EQ(bytes, changed().toJSONText().value());
  EXPECT_EQ(bytes.rfind("{\"backend\":\"claude\",\"model\":\"claude-haiku\",", 0), 0u);
}

TEST_F(StorageSettingsStore, AHeldRecordIsReadAtOnceAndOnDiskOnceWritten) {
  store().hold(changed());
  EXPECT_EQ(store().load(), changed());
  EXPECT_FALSE(std::filesystem::exists(file()));
  store().writeHeld();
  EXPECT_EQ(SettingsStore(std::make_shared<Preferences>(file()), "settings@u1").load(), changed());
}

TEST_F(StorageSettingsStore, UsersKeepSeparateRecords) {
  store("settings@alice").save(changed());
  EXPECT_EQ(store("settings@bob").load(), AppSettings());
  AppSettings bob;
  bob.jiraSite = "https://bob.example";
  store("settings@bob").save(bob);
  EXPECT_EQ(store("settings@alice").load(), changed());
  EXPECT_EQ(store("settings@bob").load(), bob);
}

// A value of the wrong type reads as its default and the rest as stored; the record as it was
// is kept aside first, since the next save writes the default over it. A whole record, saved
// by this build, is never copied.
TEST_F(StorageSettingsStore, PartlyDamagedRecordKeepsWhatReadsAndACopyOfAll) {
  store().save(changed());
  EXPECT_EQ(store().load(), changed());
  EXPECT_TRUE(setAside().empty()) << "a whole record is not kept aside";

  const std::string damaged = R"({"model":42,"idleSeconds":"soon","showOrb":false})";
  ASSERT_TRUE(preferences()->setData("settings@u1", damaged).has_value());
  AppSettings expected;
  expected.showOrb = false;
  const SettingsStore reader = store();
  EXPECT_EQ(reader.load(), expected);
  const auto kept = setAside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]).value(), damaged);
  EXPECT_EQ(reader.keptAside(), kept[0]) << "the caller can say where the copy is";
  store().save(reader.load());
  EXPECT_EQ(readFile(kept[0]).value(), damaged);
}

// Leniency reaches into the lists: a value of the wrong type at any depth reads as its default,
// or drops its entry, and the next save would write that over it. Each such record is kept aside
// and named; the forms this build reads without loss are not.
TEST_F(StorageSettingsStore, AWrongTypeAtAnyDepthIsKeptAsideAndNamed) {
  const auto withAssistant = [](std::string_view fields) {
    return R"({"assistants":[{"id":"A","name":"Ann",)" + std::string(fields) + R"(}],"activeAssistantID":"A"})";
  };
  struct Row {
    const char* name;
    std::string record;
    bool lost;
  };
  const std::vector<Row> rows = {
      {"an assistant's role as a list", withAssistant(R"("role":["planner"],"notes":"n")"), true},
      {"an assistant's notes as a number", withAssistant(R"("role":"planner","notes":7)"), true},
      {"a text in a list as a number", withAssistant(R"("enabledSkills":["web",3])"), true},
      {"a back end missing its model", withAssistant(R"("backendChoice":{"backend":"ollama"})"), true},
      {"a connection switched on by a text", R"({"connections":[{"id":"c","enabled":"yes"}]})", true},
      {"a project without its path", R"({"projects":[{"name":"p"}]})", true},
      {"a pronunciation as a number", R"({"pronunciations":{"Tovik":1}})", true},
      {"the custom skin as a number", R"({"customSkin":5})", true},
      {"whole, with its lists", withAssistant(R"("role":"planner","notes":"n","enabledSkills":["web"])"), false},
      {"no assistants yet", R"({"assistants":[],"model":"m"})", false},
      {"the form before several assistants", R"({"assistantName":"Ann","enabledSkills":["web"]})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& old : setAside()) std::filesystem::remove(old);
    ASSERT_TRUE(preferences()->setData("settings@u1", row.record).has_value());
    const SettingsStore reader = store();
    (void)reader.load();
    if (!row.lost) {
      EXPECT_TRUE(setAside().empty());
      EXPECT_FALSE(reader.keptAside());
      continue;
    }
    const auto kept = setAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]).value(), row.record);
    EXPECT_EQ(reader.keptAside(), kept[0]) << "the caller can say where the copy is";
  }
}

// Every value the record holds, at every depth, taken from what this build writes: a record
// with each list, map and optional part filled, each value in turn stored as another kind (a
// list where a text belongs, a number where a flag does, a fraction where a whole number does,
// an entry of another kind added to a list). Whatever does not read as stored is kept aside
// whole and named, so a setting added later is covered the day it is written.
TEST_F(StorageSettingsStore, EveryValueTheRecordHoldsStoredAsAnotherKindIsKeptAside) {
  AppSettings full;
  full.alwaysAllowedTools = {"web"};
  full.pronunciations = {{"Tovik", "toe-vick"}};
  full.projects = {ProjectEntry{.name = "p", .path = "/p", .isDefault = true, .notes = "pn"}};
  AssistantEntry assistant("A", "Ann", "notes", {"web"}, "owl", "planner");
  assistant.backendChoice = BackendChoice{"ollama", "m", "http://o", "http://a"};
  assistant.projectPaths = std::vector<std::string>{"/p"};
  assistant.connectionIDs = std::vector<std::string>{"c"};
  assistant.accent = "teal";
  full.assistants = {assistant};
  full.activeAssistantID = "A";
  full.sessions = {ChatSessionEntry{"s", "A"}};
  full.activeSessionID = "s";
  full.customSkin = CustomSkinEntry{.accent = {0.5, 0.25, 1}, .background = {0.1, 0.2, 0.3}};
  full.connections = {ConnectionEntry{.id = "c", .name = "n", .enabled = true}};
  full.presetClientIDs = {{"jira", "id"}};
  const auto record = JSONValue::parse(full.toJSONText().value()).value();

  // Each place a value sits, by its path of keys and positions.
  using Path = std::vector<std::variant<std::string, size_t>>;
  std::vector<std::pair<Path, JSONValue>> places;
  const std::function<void(const JSONValue&, Path)> walk = [&](const JSONValue& value, Path path) {
    if (!path.empty()) places.emplace_back(path, value);
    if (const auto* members = value.objectValue()) {
      ASSERT_FALSE(members->empty() && !path.empty()) << "fill this part in the record above, so it is covered";
      for (const auto& [key, member] : *members) {
        auto next = path;
        next.emplace_back(key);
        walk(member, next);
      }
    } else if (const auto* items = value.arrayValue()) {
      ASSERT_FALSE(items->empty()) << "fill this list in the record above, so it is covered";
      for (size_t i = 0; i < items->size(); ++i) {
        auto next = path;
        next.emplace_back(i);
        walk((*items)[i], next);
      }
    }
  };
  walk(record, {});
  // The value at a path, or none where the path is gone.
  const auto at = [](JSONValue& root, const Path& path) -> JSONValue* {
    JSONValue* v = &root;
    for (const auto& step : path) {
      if (const auto* key = std::get_if<std::string>(&step)) {
        auto* members = v->mutableObject();
        const auto found = members ? members->find(*key) : JSONValue::Object::iterator();
        if (!members || found == members->end()) return nullptr;
        v = &found->second;
      } else {
        auto* items = v->mutableArray();
        if (!items || std::get<size_t>(step) >= items->size()) return nullptr;
        v = &(*items)[std::get<size_t>(step)];
      }
    }
    return v;
  };
  const auto named = [](const Path& path) {
    std::string out;
    for (const auto& step : path) {
      if (!out.empty()) out += ".";
      out += std::holds_alternative<std::string>(step) ? std::get<std::string>(step)
                                                       : std::to_string(std::get<size_t>(step));
    }
    return out;
  };
  const JSONValue others[] = {JSONValue("text"), JSONValue(7), JSONValue(true), JSONValue::array({"x"}),
                              JSONValue::object({{"x", "y"}})};

  size_t tried = 0;
  for (const auto& [path, value] : places) {
    std::vector<std::pair<std::string, JSONValue>> changes;
    for (const auto& other : others) {
      if (other.kind() != value.kind()) changes.emplace_back("as another kind", other);
    }
    if (value.isNumber() && value.intValue()) changes.emplace_back("as a fraction", JSONValue(*value.intValue() + 0.5));
    if (const auto* items = value.arrayValue()) {
      for (const auto& other : others) {
        if (other.kind() == items->front().kind()) continue;
        auto longer = *items;
        longer.push_back(other);
        changes.emplace_back("with an entry of another kind", JSONValue(std::move(longer)));
      }
    }
    for (const auto& [how, change] : changes) {
      SCOPED_TRACE(named(path) + " " + how + ": " + change.serialized());
      auto damaged = record;
      *at(damaged, path) = change;
      const std::string bytes = damaged.serialized();
      for (const auto& old : setAside()) std::filesystem::remove(old);
      preferences()->holdData("settings@u1", bytes);
      const SettingsStore reader = store();
      const AppSettings read = reader.load();
      const auto kept = setAside();
      // A value this build reads as stored (a fraction in a colour) needs no copy.
      auto again = JSONValue::parse(read.toJSONText().value()).value();
      if (const auto* now = at(again, path); now && *now == change) {
        EXPECT_TRUE(kept.empty());
        continue;
      }
      if (kept.size() != 1u) {
        ADD_FAILURE() << "the value read as a default without a copy";
        continue;
      }
      EXPECT_EQ(readFile(kept[0]).value(), bytes);
      EXPECT_EQ(reader.keptAside(), kept[0]);
      ++tried;
    }
  }
  EXPECT_GT(tried, places.size());
}

TEST_F(StorageSettingsStore, UnreadableRecordsLoadAsDefaultsAndAreKeptAside) {
  struct Row {
    const char* name;
    std::function<void(Preferences&)> store;
    std::string keptBytes;
  };
  const std::string record = changed().toJSONText().value();
  const std::vector<Row> rows = {
      {"not JSON", [](Preferences& p) { (void)p.setData("settings@u1", "{\"backend\": \"cla"); },
       "{\"backend\": \"cla"},
      {"JSON array", [](Preferences& p) { (void)p.setData("settings@u1", "[1,2]"); }, "[1,2]"},
      {"record as text", [&](Preferences& p) { (void)p.set("settings@u1", record); }, JSONValue(record).serialized()},
      {"a number", [](Preferences& p) { (void)p.set("settings@u1", 7); }, "7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& old : setAside()) std::filesystem::remove(old);
    row.store(*preferences());

    EXPECT_EQ(store().load(), AppSettings());
    EXPECT_EQ(store().load(), AppSettings());
    auto kept = setAside();
    ASSERT_EQ(kept.size(), 1u) << "kept once, however often it is loaded";
    EXPECT_EQ(kept[0].filename().string().rfind("settings@u1.unreadable-", 0), 0u);
    EXPECT_EQ(readFile(kept[0]).value(), row.keptBytes);

    // The next save replaces the damaged record; the copy stays.
    store().save(AppSettings());
    EXPECT_EQ(store().load(), AppSettings());
    EXPECT_EQ(setAside(), kept);
  }
}

// A preferences file cut short loses the record with it: the store loads the defaults and names
// the damaged file's copy, which still holds the record; a file that reads names nothing.
TEST_F(StorageSettingsStore, ACutPreferencesFileNamesItsCopy) {
  store().save(changed());
  SettingsStore before = store();
  EXPECT_EQ(before.load(), changed());
  EXPECT_FALSE(before.keptAside());
  m_prefs.reset();
  const std::string whole = readFile(file()).value();
  ASSERT_TRUE(writeFileAtomically(file(), whole.substr(0, whole.size() / 2)).has_value());

  SettingsStore reader = store();
  EXPECT_EQ(reader.load(), AppSettings());
  ASSERT_TRUE(reader.keptAside());
  EXPECT_EQ(readFile(*reader.keptAside()).value(), whole.substr(0, whole.size() / 2));
  EXPECT_EQ(*reader.keptAside(), preferences()->keptAside());
}

// Tools read the record on their turns' threads while the main thread saves and asks where a
// damaged record went: one store shared by all of them (the sanitizers see a torn path).
TEST_F(StorageSettingsStore, TurnsLoadTheSharedStoreWhileTheMainThreadSaves) {
  auto shared = std::make_shared<SettingsStore>(preferences(), "settings@u1");
  ASSERT_TRUE(preferences()->setData(shared->key(), "not json").has_value());
  EXPECT_EQ(shared->load(), AppSettings());
  std::vector<std::jthread> turns;
  for (int t = 0; t < 4; ++t) {
    turns.emplace_back([shared] {
      for (int i = 0; i < 200; ++i) (void)shared->load();
    });
  }
  for (int i = 0; i < 200; ++i) {
    if (const auto kept = shared->keptAside()) EXPECT_NE(kept->string().find(".unreadable-"), std::string::npos);
    if (i == 100) shared->save(changed());
  }
  turns.clear();
  EXPECT_EQ(shared->load(), changed());
  EXPECT_EQ(setAside().size(), 1u) << "the damaged record is kept once";
}

TEST_F(StorageSettingsStore, UserIdCannotSteerTheKeptAsideFileElsewhere) {
  SettingsStore hostile(preferences(), "settings@../../etc/x");
  ASSERT_TRUE(preferences()->setData(hostile.key(), "garbage").has_value());
  EXPECT_EQ(hostile.load(), AppSettings());
  auto kept = setAside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parent_path(), m_home.path());
}

TEST_F(StorageSettingsStore, RecordJSONCannotHoldLeavesThePreviousValue) {
  store().save(changed());
  AppSettings bad = changed();
  bad.model = "other";
  bad.customSkin.accent[0] = std::numeric_limits<double>::quiet_NaN();
  store().save(bad);
  EXPECT_EQ(store().load(), changed());
}

}  // namespace
}  // namespace tovik
