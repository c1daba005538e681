// Reading and writing the settings record and its lists: lenient key by key, the older
// single-assistant form, the stored key order, and round trips.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Storage/AppSettings.h"
#include "Storage/OrderedJSONWriter.h"

namespace tovik {
namespace {

// Parses a row's text for the readers under test. A failed parse is recorded with EXPECT, because
// ASSERT cannot be used in a function that returns a value. The caller then goes on with a default
// JSONValue, and the text is printed beside the failure.
JSONValue parsed(std::string_view text) {
  auto json = JSONValue::parse(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(JSONValue());
}

// The keys of the outermost object, in the order they appear in the text.
std::vector<std::string> topLevelKeys(std::string_view text) {
  // Scans characters instead of parsing, so the order comes from the text itself. A string counts
  // as a key when it closes at depth 1 while expectKey is set. For {"a":["x"],"b":1}, "a" is
  // taken, "x" closes at depth 2 and is skipped, the comma after the list sets expectKey again,
  // and "b" is taken. The text must hold an object: in a top-level array, strings would be taken
  // for keys too.
  std::vector<std::string> keys;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  std::string current;
  bool expectKey = false;
  for (char c : text) {
    // Inside a string nothing reaches the switch below, so braces and commas in a value change
    // neither depth nor expectKey.
    if (inString) {
      // The character after a backslash is taken as it stands, so \" does not end the string. The
      // backslash itself is dropped from the collected name.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (depth == 1 && expectKey) {
          keys.push_back(current);
          // Cleared once a key is taken, so a text value after it, as in {"a":"b"}, is not counted
          // as a second key.
          expectKey = false;
        }
        // Skips the push_back below, which would otherwise add the closing quote to the name.
        continue;
      }
      current.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        current.clear();
        break;
      case '{':
      case '[':
        // Lists count as a level as well, so the commas between their items sit at depth 2 or
        // deeper and do not announce a key.
        ++depth;
        if (depth == 1) expectKey = true;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        if (depth == 1) expectKey = true;
        break;
      default:
        break;
    }
  }
  return keys;
}

// Works for a record whose write takes an OrderedJSONWriter. What write returns is discarded, so a
// failed write shows up only when the caller compares the text.
template <class T>
std::string written(const T& record) {
  OrderedJSONWriter out;
  static_cast<void>(record.write(out));
  return out.take();
}

// ---- The lists ----

TEST(StorageSettingsLists, ConnectionKeysAreLenientAndEmptyAuthIsNone) {
  // A row names only what differs from a connection with the id "a". Whole entries are compared,
  // so a bad key must not disturb its neighbours: with a list as the name, preset "jira" is still
  // read.
  struct Row {
    const char* name;
    const char* json;
    std::function<void(ConnectionEntry&)> change;  // applied to {"id":"a"} defaults
  };
  const std::vector<Row> rows = {
      {"only id", R"({"id":"a"})", [](ConnectionEntry&) {}},
      {"empty auth", R"({"id":"a","auth":""})", [](ConnectionEntry&) {}},
      {"null auth", R"({"id":"a","auth":null})", [](ConnectionEntry&) {}},
      {"auth number", R"({"id":"a","auth":3})", [](ConnectionEntry&) {}},
      {"token auth", R"({"id":"a","auth":"token"})", [](ConnectionEntry& c) { c.auth = "token"; }},
      {"unknown auth kept", R"({"id":"a","auth":"oauth2"})", [](ConnectionEntry& c) { c.auth = "oauth2"; }},
      {"enabled as text", R"({"id":"a","enabled":"yes"})", [](ConnectionEntry&) {}},
      {"enabled false", R"({"id":"a","enabled":false})", [](ConnectionEntry& c) { c.enabled = false; }},
      {"name wrong type", R"({"id":"a","name":["x"],"preset":"jira"})", [](ConnectionEntry& c) { c.preset = "jira"; }},
      {"all fields",
       R"({"id":"a","name":"N","address":"https://h","command":"run me","auth":"signIn","clientID":"c","enabled":true,"preset":"p"})",
       [](ConnectionEntry& c) {
         // Filled by position: id, name, address, command, auth, clientID, enabled, preset.
         // Inserting a field in the middle of the struct shifts the values after it.
         c = ConnectionEntry{"a", "N", "https://h", "run me", "signIn", "c", true, "p"};
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionEntry expected;
    // The id is the one key a connection cannot do without, so each expected entry needs it before
    // the row's change is applied.
    expected.id = "a";
    row.change(expected);
    auto read = ConnectionEntry::fromJSON(parsed(row.json));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
    // The rows with "", null and 3 as auth expect the default. Equality alone would also pass if
    // that default were empty, so this pins it as non-empty.
    EXPECT_EQ(read->auth.empty(), false);
  }
}

// A missing or wrongly typed required key makes the whole record unreadable, where an optional one
// falls back to its default.
TEST(StorageSettingsLists, RequiredKeysFailTheRecord) {
  struct Row {
    const char* name;
    std::function<bool(const JSONValue&)> reads;
    const char* json;
  };
  // These wrappers bring different record types to one signature, so that a single table can hold
  // rows for all of them.
  auto project = [](const JSONValue& j) { return ProjectEntry::fromJSON(j).has_value(); };
  auto connection = [](const JSONValue& j) { return ConnectionEntry::fromJSON(j).has_value(); };
  auto choice = [](const JSONValue& j) { return BackendChoice::fromJSON(j).has_value(); };
  auto skin = [](const JSONValue& j) { return CustomSkinEntry::fromJSON(j).has_value(); };
  auto assistant = [](const JSONValue& j) { return AssistantEntry::fromJSON(j).has_value(); };
  auto session = [](const JSONValue& j) { return ChatSessionEntry::fromJSON(j).has_value(); };
  // The choice row has backend and model and still fails for want of its URLs. The skin rows fail
  // only for not being objects, since a skin has no required key and "{}" reads as the default
  // one.
  const std::vector<Row> failing = {
      {"project without path", project, R"({"name":"p"})"},
      {"project path null", project, R"({"name":"p","path":null})"},
      {"project not an object", project, R"(["p","/p"])"},
      {"connection without id", connection, R"({"name":"x"})"},
      {"connection id number", connection, R"({"id":7})"},
      {"choice without urls", choice, R"({"backend":"claude","model":"m"})"},
      {"skin as text", skin, R"("red")"},
      {"skin as number", skin, R"(3)"},
      {"assistant without id", assistant, R"({"name":"x"})"},
      {"session without assistant", session, R"({"id":"s"})"},
  };
  for (const auto& row : failing) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.reads(parsed(row.json)));
  }
  // The counterpart to the table: without it, readers that always fail would pass the loop. The
  // text "yes" for isDefault is the wrong type, but the key is optional and does not fail the
  // project.
  EXPECT_TRUE(project(parsed(R"({"name":"p","path":"/p","isDefault":"yes"})")));
  EXPECT_TRUE(session(parsed(R"({"id":"s","assistantID":"a"})")));
}

// A colour is taken whole or not at all: [1,"x",0] gives the default accent, not 1 and 0 around a
// default middle value.
TEST(StorageSettingsLists, CustomSkinFallsBackFieldByField) {
  EXPECT_EQ(CustomSkinEntry::fromJSON(parsed("{}")).value(), CustomSkinEntry());
  EXPECT_EQ(CustomSkinEntry::fromJSON(parsed(R"({"accent":"red"})")).value(), CustomSkinEntry());
  EXPECT_EQ(CustomSkinEntry::fromJSON(parsed(R"({"accent":[1,"x",0]})")).value(), CustomSkinEntry());
  CustomSkinEntry expected;
  expected.design = "glass";
  expected.accent = {1, 0, 0.5};
  // The number given as bubble leaves that field at its default, while design and accent beside it
  // are still taken.
  EXPECT_EQ(CustomSkinEntry::fromJSON(parsed(R"({"design":"glass","accent":[1,0,0.5],"bubble":4})")).value(),
            expected);
}

// Reading an entry of the assistants list turns the name "Crestwarden" into "Tovik". The older
// assistantName key keeps that same name, as a row of the damaged inputs below shows.
TEST(StorageSettingsLists, AssistantReadingReplacesFormerNameAndDropsBrokenChoice) {
  auto read = AssistantEntry::fromJSON(parsed(R"({"id":"a","name":"Crestwarden"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, AssistantEntry("a", "Tovik", "", {}, "", ""));
  // The three optional fields must come back as none, not as empty values; the writing test below
  // depends on that difference.
  EXPECT_FALSE(read->backendChoice);
  EXPECT_FALSE(read->projectPaths);
  EXPECT_FALSE(read->connectionIDs);

  read = AssistantEntry::fromJSON(parsed(
      R"({"id":"a","name":"Ada","role":"coder","backendChoice":{"backend":"ollama","model":"m"},"projectPaths":["/p"],"accent":"teal"})"));
  ASSERT_TRUE(read.has_value());
  // The choice has no URLs and so does not read. It becomes none and the assistant survives with
  // its other fields, unlike a bad project, which costs the settings their whole project list.
  EXPECT_FALSE(read->backendChoice);
  EXPECT_EQ(read->name, "Ada");
  EXPECT_EQ(read->role, "coder");
  EXPECT_EQ(read->projectPaths, std::vector<std::string>{"/p"});
  EXPECT_EQ(read->accent, "teal");
}

// None and an empty list are different values: none leaves the key out, empty writes []. If the
// writer or the reader merged them, an assistant would change by being saved and read again.
TEST(StorageSettingsLists, AssistantLeavesOutNoneButWritesEmptyLists) {
  AssistantEntry none("a", "A", "", {}, "", "");
  AssistantEntry empty = none;
  empty.projectPaths = std::vector<std::string>{};
  EXPECT_NE(none, empty);

  const std::string noneText = written(none);
  const std::string emptyText = written(empty);
  EXPECT_EQ(noneText, R"({"id":"a","name":"A","notes":"","enabledSkills":[],"avatar":"","role":"","accent":""})");
  // An optional key appears at its place in the field order, here between avatar and role, and is
  // not appended at the end.
  EXPECT_EQ(topLevelKeys(emptyText),
            (std::vector<std::string>{"id", "name", "notes", "enabledSkills", "avatar", "projectPaths", "role",
                                      "accent"}));
  EXPECT_NE(emptyText.find(R"("projectPaths":[])"), std::string::npos);
  EXPECT_EQ(AssistantEntry::fromJSON(parsed(noneText)).value(), none);
  EXPECT_EQ(AssistantEntry::fromJSON(parsed(emptyText)).value(), empty);

  AssistantEntry full = empty;
  // All four fields are given because a choice without its URLs does not read, and the round trip
  // below would return none in its place.
  full.backendChoice = BackendChoice{"ollama", "llama3", "http://127.0.0.1:11434", "http://x/v1"};
  full.connectionIDs = std::vector<std::string>{"c1", "c2"};
  EXPECT_EQ(topLevelKeys(written(full)),
            (std::vector<std::string>{"id", "name", "notes", "enabledSkills", "avatar", "backendChoice",
                                      "projectPaths", "role", "connectionIDs", "accent"}));
  EXPECT_EQ(AssistantEntry::fromJSON(parsed(written(full))).value(), full);
}

// Compares exact text where it can, which pins the key order, the lack of spaces and the form of
// numbers: the accent's last component is written as 1, not 1.0.
TEST(StorageSettingsLists, RecordsWriteTheirKeysInFieldOrder) {
  EXPECT_EQ(written(ProjectEntry{"n", "/p", true, ""}), R"({"name":"n","path":"/p","isDefault":true,"notes":""})");
  // Only the key order is checked here, so the default values of a connection may change without
  // breaking this line.
  EXPECT_EQ(topLevelKeys(written(ConnectionEntry{"i"})),
            (std::vector<std::string>{"id", "name", "address", "command", "auth", "clientID", "enabled", "preset"}));
  EXPECT_EQ(written(CustomSkinEntry()),
            R"({"accent":[0.55,0.62,1],"background":[0.1,0.1,0.13],"design":"standard","bubble":"rounded","backdrop":"plain"})");
  EXPECT_EQ(written(ChatSessionEntry{"s", "a"}), R"({"id":"s","assistantID":"a"})");
}

// ---- The record: damaged inputs ----

struct DamagedRow {
  // Also the source of the test's name, so two rows must still differ after their punctuation and
  // spaces have become underscores; GoogleTest refuses duplicate names.
  const char* name;
  const char* json;
  std::function<void(AppSettings&)> expect;  // the change from AppSettings()
};

// Holds no state of its own. It makes each row a separate test, so one failing row is reported by
// name and does not stop the others.
class StorageAppSettingsDamaged : public ::testing::TestWithParam<DamagedRow> {};

// An object always reads, whatever its keys hold. The expected record starts from the defaults and
// takes the row's change, so the comparison also catches damage spreading to fields the row does
// not mention.
TEST_P(StorageAppSettingsDamaged, ReadsAsExpected) {
  const auto& row = GetParam();
  AppSettings expected;
  row.expect(expected);
  auto read = AppSettings::fromJSONText(row.json);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, expected);
}

// The default name matches what an entry without a name reads as: {"id":"a"} is expected to equal
// assistant("a").
AssistantEntry assistant(std::string id, std::string name = "Tovik") {
  return AssistantEntry(std::move(id), std::move(name), "", {}, "", "");
}

// A wrongly typed value falls back to its key's default without conversion: "90" and 90.5 both
// leave idleSeconds alone, and 90 is taken. Ranges are not checked, so a lead time of -5 stays.
// Projects and sessions are all or nothing, so one bad item loses the list, while assistants with
// an empty or repeated id are dropped one by one.
const DamagedRow kDamagedRows[] = {
    {"empty object", "{}", [](AppSettings&) {}},
    {"nulls everywhere", R"({"backend":null,"idleSeconds":null,"assistants":null,"projects":null,"customSkin":null})",
     [](AppSettings&) {}},
    {"wrong types", R"({"backend":5,"speakReplies":"no","showOrb":0,"alwaysAllowedTools":"x","pronunciations":[]})",
     [](AppSettings&) {}},
    {"idle seconds as text", R"({"idleSeconds":"90"})", [](AppSettings&) {}},
    {"idle seconds as number", R"({"idleSeconds":90})", [](AppSettings& s) { s.idleSeconds = 90; }},
    {"idle seconds with a fraction", R"({"idleSeconds":90.5})", [](AppSettings&) {}},
    {"lead minutes negative", R"({"meetingLeadMinutes":-5})", [](AppSettings& s) { s.meetingLeadMinutes = -5; }},
    {"one bad project drops the list", R"({"projects":[{"name":"x","path":"/p"},{"name":"y"}]})",
     [](AppSettings&) {}},
    {"good projects", R"({"projects":[{"name":"x","path":"/p"}]})",
     [](AppSettings& s) { s.projects = {ProjectEntry{"x", "/p", false, ""}}; }},
    {"pronunciations with a non-text value", R"({"pronunciations":{"a":"b","c":1}})", [](AppSettings&) {}},
    {"pronunciations", R"({"pronunciations":{"Tovik":"TOE-vick"}})",
     [](AppSettings& s) { s.pronunciations = {{"Tovik", "TOE-vick"}}; }},
    {"skin with only design", R"({"customSkin":{"design":"glass"}})",
     [](AppSettings& s) { s.customSkin.design = "glass"; }},
    {"skin as number", R"({"customSkin":7})", [](AppSettings&) {}},
    {"connection with empty auth", R"({"connections":[{"id":"c","auth":""}]})",
     [](AppSettings& s) { s.connections = {ConnectionEntry{"c"}}; }},
    {"legacy fields only", R"({"assistantName":"Ada","assistantNotes":"n","enabledSkills":["s1","s2"]})",
     [](AppSettings& s) {
       // The older keys become one assistant with the id "current". The active id stays at its
       // default here, while rows whose assistants bring their own ids have to set it.
       s.assistants = {AssistantEntry("current", "Ada", "n", {"s1", "s2"}, "", "")};
     }},
    {"legacy former name is kept", R"({"assistantName":"Crestwarden"})",
     [](AppSettings& s) { s.assistants = {assistant("current", "Crestwarden")}; }},
    {"legacy fields ignored beside assistants",
     R"({"assistants":[{"id":"a","name":"Bo"}],"assistantName":"Ada","enabledSkills":["s"]})",
     [](AppSettings& s) {
       // One readable entry in the list is enough for assistantName and enabledSkills to be
       // ignored. The text names no active assistant, so the only entry becomes it.
       s.assistants = {assistant("a", "Bo")};
       s.activeAssistantID = "a";
     }},
    {"assistant without id carries legacy over", R"({"assistants":[{"name":"Bo"}],"assistantName":"Ada"})",
     [](AppSettings& s) { s.assistants = {assistant("current", "Ada")}; }},
    {"empty and repeated ids dropped",
     R"({"assistants":[{"id":"a"},{"id":"a","name":"Second"},{"id":"","name":"Empty"}]})",
     [](AppSettings& s) {
       // Of two entries with the id "a" the first wins, so the name "Second" is lost, and the
       // entry with the empty id goes as well.
       s.assistants = {assistant("a")};
       s.activeAssistantID = "a";
     }},
    {"empty assistants list", R"({"assistants":[]})", [](AppSettings&) {}},
    {"active assistant names none", R"({"assistants":[{"id":"a"},{"id":"b"}],"activeAssistantID":"zz"})",
     [](AppSettings& s) {
       // "zz" matches neither id, so the first assistant in the list becomes the active one.
       s.assistants = {assistant("a"), assistant("b")};
       s.activeAssistantID = "a";
     }},
    {"active assistant kept", R"({"assistants":[{"id":"a"},{"id":"b"}],"activeAssistantID":"b"})",
     [](AppSettings& s) {
       s.assistants = {assistant("a"), assistant("b")};
       s.activeAssistantID = "b";
     }},
    {"sessions come through unrepaired",
     R"({"sessions":[{"id":"x","assistantID":"gone"},{"id":"x","assistantID":"gone"}],"activeSessionID":"none"})",
     [](AppSettings& s) {
       // The repeated id, the assistant "gone" and the active session "none" all stay as they were
       // read. Code that uses the record cannot count on sessions being unique or on their ids
       // leading anywhere.
       s.sessions = {ChatSessionEntry{"x", "gone"}, ChatSessionEntry{"x", "gone"}};
       s.activeSessionID = "none";
     }},
    {"one bad session drops the list", R"({"sessions":[{"id":"x","assistantID":"a"},{"id":"y"}]})",
     [](AppSettings&) {}},
};

// GoogleTest takes only letters, digits and underscores in these names, so "skin as number"
// becomes "skin_as_number".
INSTANTIATE_TEST_SUITE_P(Rows, StorageAppSettingsDamaged, ::testing::ValuesIn(kDamagedRows),
                         [](const ::testing::TestParamInfo<DamagedRow>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can hold for non-ASCII bytes.
                             name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           }
                           return name;
                         });

// Only an object falls back to defaults. Other JSON values, broken text and empty text are errors,
// so a caller can tell an unreadable file from one with nothing set.
TEST(StorageAppSettings, NonObjectsFailToRead) {
  for (const char* text : {"[]", "\"settings\"", "42", "null", "{not json", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(AppSettings::fromJSONText(text).has_value());
  }
}

// ---- Writing ----

TEST(StorageAppSettings, WritesAllKeysInStoredOrder) {
  auto text = AppSettings().toJSONText();
  ASSERT_TRUE(text.has_value());
  // Compared as a sequence, so a moved key fails as much as a missing one. A new setting needs its
  // place in this list and a higher count below.
  const std::vector<std::string> order = {
      "backend", "model", "ollamaBaseURL", "openAIBaseURL",
      "askBeforeEveryTool", "askFirstForActions", "alwaysAllowedTools", "activePersonaID",
      "hotKeyPreset", "captureKeyPreset", "speechRecognizer", "whisperModel", "speakReplies", "speakingVoice",
      "naturalVoice", "pronunciations",
      "memoryFolder", "memoryInICloud", "memoryKeyChosen", "projects", "assistants", "activeAssistantID",
      "setupDone", "showToolDetails", "showOrb", "hideWhenIdle", "idleSeconds", "orbGlow", "skin", "customSkin",
      "orbLively", "jiraSite",
      "meetingAlerts", "meetingLeadMinutes", "morningBrief", "meetingOfferDismissed", "lastBriefDay", "connections",
      "presetClientIDs",
      "sessions", "activeSessionID"};
  // Stated apart from the list, so that dropping a key from both the writer and the list still
  // fails.
  EXPECT_EQ(order.size(), 41u);
  EXPECT_EQ(topLevelKeys(*text), order);
  // This works only while no default value contains a space; such a default would fail here even
  // though the output is compact.
  EXPECT_EQ(text->find(' '), std::string::npos) << "compact output";
  EXPECT_NE(text->find(R"("assistants":[{"id":"current","name":"Tovik","notes":"","enabledSkills":[],"avatar":"","role":"","accent":""}])"),
            std::string::npos);
  // The comma after the number ends the match, so neither 600 nor 60.0 would pass for 60.
  EXPECT_NE(text->find(R"("idleSeconds":60,)"), std::string::npos);
  // The older single-assistant key is read but not written back.
  EXPECT_EQ(text->find("assistantName"), std::string::npos);
}

// Fills the record for the round trip. A field that the writer or reader skips comes back as its
// default, so a value here finds that out only if it differs from the default. A new setting
// should get such a value too.
AppSettings everythingSet() {
  AppSettings s;
  s.backend = "ollama";
  s.model = "llama3.1:8b";
  s.ollamaBaseURL = "http://127.0.0.1:11500";
  s.openAIBaseURL = "http://127.0.0.1:9/v1";
  s.askBeforeEveryTool = true;
  s.askFirstForActions = true;
  s.alwaysAllowedTools = {"read_file", "web_search"};
  s.activePersonaID = "pirate";
  s.hotKeyPreset = "ctrl-space";
  s.captureKeyPreset = "ctrl-shift-space";
  s.speechRecognizer = "whisper";
  s.whisperModel = "small.en";
  s.speakReplies = false;
  s.speakingVoice = "en-GB";
  s.naturalVoice = false;
  s.pronunciations = {{"Tovik", "TOE-vick"}, {"née", "nay"}};
  // The quotes here, the line break in the project notes and the non-ASCII letters in "née" and
  // "✨" make the round trip pass through string escaping and UTF-8.
  s.memoryFolder = "/home/u/Memory \"quoted\"";
  s.memoryInICloud = true;
  s.memoryKeyChosen = true;
  s.projects = {ProjectEntry{"web", "/src/web", true, "notes\nline"}, ProjectEntry{"api", "/src/api", false, ""}};
  AssistantEntry second("B-2", "Bo", "be brief", {"x"}, "cat", "reviewer");
  second.backendChoice = BackendChoice{"openai", "gpt", "http://o", "http://a/v1"};
  // Empty on purpose and not none, so the difference between the two is tested inside a full
  // record as well.
  second.projectPaths = std::vector<std::string>{};
  second.connectionIDs = std::vector<std::string>{"jira"};
  second.accent = "teal";
  s.assistants = {AssistantEntry("current", "Tovik ✨", "", {}, "", ""), second};
  // Must name one of the assistants above, because reading replaces an unknown id with the first
  // one and the round trip would then differ.
  s.activeAssistantID = "B-2";
  s.sessions = {ChatSessionEntry{"current", "current"}, ChatSessionEntry{"S-1", "B-2"}};
  s.activeSessionID = "S-1";
  s.setupDone = true;
  s.showToolDetails = true;
  s.showOrb = false;
  s.hideWhenIdle = false;
  s.idleSeconds = 3600;
  s.orbGlow = "strong";
  s.skin = "midnight";
  s.customSkin.accent = {0.25, 0.5, 0.75};
  s.customSkin.backdrop = "blur";
  s.orbLively = false;
  s.meetingAlerts = true;
  s.meetingLeadMinutes = 5;
  s.morningBrief = false;
  s.meetingOfferDismissed = true;
  s.lastBriefDay = "2026-12-13";
  s.jiraSite = "https://example.atlassian.net";
  s.connections = {ConnectionEntry{"jira", "Jira", "https://mcp.example/v1", "", "signIn", "cid", false, "jira"}};
  s.presetClientIDs = {{"jira", "cid"}};
  return s;
}

TEST(StorageAppSettings, RoundTripsEveryField) {
  for (const AppSettings& record : {AppSettings(), everythingSet()}) {
    auto text = record.toJSONText();
    ASSERT_TRUE(text.has_value());
    auto back = AppSettings::fromJSONText(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record);
    // Writes the record again and compares the text, which catches a difference that operator==
    // would miss if it passed over a field.
    EXPECT_EQ(back->toJSONText().value(), *text);
  }
  EXPECT_NE(everythingSet(), AppSettings());
}

// Writing does not check the assistant rules; reading repairs them. A record that breaks them can
// therefore be saved without an error and come back changed.
TEST(StorageAppSettings, RecordsBreakingTheAssistantRulesDoNotRoundTrip) {
  AppSettings noActive = everythingSet();
  noActive.activeAssistantID = "nobody";
  auto back = AppSettings::fromJSONText(noActive.toJSONText().value()).value();
  // The repair takes the first in the list, "current", and not "B-2", which was active before the
  // id was changed.
  EXPECT_EQ(back.activeAssistantID, "current");

  AppSettings none = everythingSet();
  none.assistants.clear();
  back = AppSettings::fromJSONText(none.toJSONText().value()).value();
  // An empty list reads as the one default assistant, just as when the key is absent.
  EXPECT_EQ(back.assistants, std::vector<AssistantEntry>{assistant("current")});
}

// JSON has no form for NaN or infinity. One such component out of three is enough to make the
// whole write fail, so no partial text is returned.
TEST(StorageAppSettings, NonFiniteColourCannotBeWritten) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    AppSettings s;
    s.customSkin.background[1] = bad;
    EXPECT_FALSE(s.toJSONText().has_value());
  }
}

}  // namespace
}  // namespace tovik
