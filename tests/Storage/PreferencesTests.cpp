// The preferences file: values by key, data values, atomic persistence, damaged files.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "Storage/Preferences.h"
#include "TempFolder.h"
#include "support/SmallDisk.h"

namespace tovik {
namespace {

class StoragePreferences : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return Preferences::fileIn(m_home.path() / "home"); }
  std::unique_ptr<Preferences> reopen() const { return std::make_unique<Preferences>(file()); }
  std::vector<std::string> filesBeside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder m_home;
};

TEST_F(StoragePreferences, ValuesPersistAcrossReopening) {
  {
    Preferences prefs(file());
    EXPECT_FALSE(prefs.value("showOrb"));
    ASSERT_TRUE(prefs.set("flag", true).has_value());
    ASSERT_TRUE(prefs.set("position", JSONValue::object({{"x", 10}, {"y", -4}})).has_value());
    ASSERT_TRUE(prefs.set("name", "Tovik").has_value());
    ASSERT_TRUE(prefs.set("gone", 1).has_value());
    ASSERT_TRUE(prefs.remove("gone").has_value());
    ASSERT_TRUE(prefs.remove("never there").has_value());
  }
  auto prefs = reopen();
  EXPECT_EQ(prefs->value("flag"), JSONValue(true));
  EXPECT_EQ(prefs->value("position"), JSONValue::object({{"x", 10}, {"y", -4}}));
  EXPECT_EQ(prefs->string("name"), "Tovik");
  EXPECT_FALSE(prefs->string("flag"));
  EXPECT_FALSE(prefs->value("gone"));
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StoragePreferences, DataValuesHoldAnyBytes) {
  const std::string bytes("\x00\xff{not json\xc3\x28", 11);
  {
    Preferences prefs(file());
    ASSERT_TRUE(prefs.setData("blob", bytes).has_value());
    ASSERT_TRUE(prefs.set("text", "plain").has_value());
    EXPECT_EQ(prefs.data("blob"), bytes);
  }
  auto prefs = reopen();
  EXPECT_EQ(prefs->data("blob"), bytes);
  EXPECT_FALSE(prefs->data("text")) << "a text is not a data value";
  EXPECT_FALSE(prefs->string("blob"));
  EXPECT_TRUE(Preferences::isDataValue(*prefs->value("blob")));
}

TEST_F(StoragePreferences, UnreadableFileIsKeptAsideNotOverwritten) {
  ASSERT_TRUE(writeFileAtomically(file(), "{\"flag\": tru").has_value());
  {
    Preferences prefs(file());
    EXPECT_FALSE(prefs.value("flag"));
    ASSERT_TRUE(prefs.set("other", 2).has_value());
  }
  auto names = filesBeside();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Preferences.json");
  EXPECT_EQ(names[1], "Preferences.json.notice-due");
  EXPECT_EQ(names[2].rfind("Preferences.json.unreadable-", 0), 0u);
  EXPECT_EQ(readFile(file().parent_path() / names[2]).value(), "{\"flag\": tru");
  EXPECT_EQ(reopen()->value("other"), JSONValue(2));

  // A second damaged file within the same second keeps its own copy.
  ASSERT_TRUE(writeFileAtomically(file(), "[]").has_value());
  reopen();
  names = filesBeside();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind("Preferences.json.unreadable-", 0) == 0; }),
            2);
}

// A damaged file keeps the values that stand whole before the damage, each as it was, and
// says where the file itself went; a file that reads says nothing.
TEST_F(StoragePreferences, ADamagedFileKeepsTheValuesWholeBeforeTheDamage) {
  const std::string tricky = "a \\\"quoted\\\", {braced} [and] , comma";
  {
    Preferences prefs(file());
    ASSERT_TRUE(prefs.set("a", tricky).has_value());
    ASSERT_TRUE(prefs.set("b", JSONValue::object({{"x", 10}, {"list", JSONValue::array({1, 2})}})).has_value());
    ASSERT_TRUE(prefs.setData("c", std::string(600, 'z')).has_value());
    ASSERT_TRUE(prefs.set("d", true).has_value());
  }
  EXPECT_FALSE(reopen()->keptAside());
  const std::string whole = readFile(file()).value();
  const size_t inC = whole.find("\"c\"") + 40;
  const size_t afterB = whole.rfind(',', whole.find("\"c\"")) + 1;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"cut inside a data value", whole.substr(0, inC), {"a", "b"}},
      {"cut right after a comma", whole.substr(0, afterB), {"a", "b"}},
      {"cut before the last closing brace", whole.substr(0, whole.rfind('}')), {"a", "b", "c"}},
      {"a member broken in the middle", whole.substr(0, inC) + "\x01\x02\"" + whole.substr(inC), {"a", "b"}},
      {"cut inside the first value", whole.substr(0, whole.find("quoted")), {}},
      {"no object at all", "[1, 2]", {}},
      {"nothing", "", {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFileAtomically(file(), row.bytes).has_value());
    auto prefs = reopen();
    ASSERT_TRUE(prefs->keptAside());
    EXPECT_EQ(readFile(*prefs->keptAside()).value(), row.bytes);
    for (const char* key : {"a", "b", "c", "d"}) {
      const bool kept = std::ranges::find(row.kept, key) != row.kept.end();
      EXPECT_EQ(prefs->value(key).has_value(), kept) << key;
    }
    if (!row.kept.empty()) EXPECT_EQ(prefs->string("a"), tricky);
    if (row.kept.size() > 1) EXPECT_EQ(*prefs->value("b")->get("list"), JSONValue::array({1, 2}));
    if (row.kept.size() > 2) EXPECT_EQ(prefs->data("c"), std::string(600, 'z'));
    // What was kept is written back whole with the next change.
    ASSERT_TRUE(prefs->set("e", 5).has_value());
    EXPECT_EQ(reopen()->value("a").has_value(), !row.kept.empty());
  }
}

// A start ended before the user was told of the copy (a logout right after it) must not
// lose the telling: whether it wrote its own file or none, the next opening gives the copy
// again, until the user has seen it.
TEST_F(StoragePreferences, ACopyKeptAsideIsGivenAgainUntilItsNoticeIsSeen) {
  struct Case {
    const char* name;
    std::function<void(Preferences&)> firstStart;
  };
  const std::vector<Case> cases = {
      {"the start wrote its file", [](Preferences& prefs) { ASSERT_TRUE(prefs.set("other", 2).has_value()); }},
      {"the start wrote nothing", [](Preferences&) {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(file().parent_path());
    ASSERT_TRUE(writeFileAtomically(file(), "{\"flag\": tru").has_value());
    std::filesystem::path copy;
    {
      Preferences prefs(file());
      ASSERT_TRUE(prefs.keptAside());
      copy = *prefs.keptAside();
      row.firstStart(prefs);
    }
    auto again = reopen();
    EXPECT_EQ(again->keptAside(), copy);
    EXPECT_EQ(reopen()->keptAside(), copy) << "told at every start until seen";
    again->noticeSeen();
    EXPECT_EQ(again->keptAside(), copy) << "this start's answer stands";
    EXPECT_FALSE(reopen()->keptAside());
    EXPECT_EQ(readFile(copy).value(), "{\"flag\": tru") << "the copy itself stays";
  }

  // A copy the user has taken away, or a mark naming anything but a copy, tells nothing.
  ASSERT_TRUE(writeFileAtomically(file(), "[]").has_value());
  const auto copy = *reopen()->keptAside();
  std::filesystem::remove(copy);
  EXPECT_FALSE(reopen()->keptAside());
  for (const std::string& named : {std::string("../../elsewhere"), std::string("Preferences.json"), file().string()}) {
    SCOPED_TRACE(named);
    ASSERT_TRUE(writeFileAtomically(file().string() + ".notice-due", named).has_value());
    EXPECT_FALSE(reopen()->keptAside());
  }
}

// On a full disk the notice's mark cannot be written: the damaged file then stays where it is,
// told all the same, and no write replaces it. Once there is room, the first write marks the
// notice (unless it was seen meanwhile), moves the file aside and writes; a start ended before
// that finds the file still damaged and tells again.
TEST_F(StoragePreferences, ADamagedFileIsMovedOnlyOnceItsMarkIsWrittenAndNeverWrittenOver) {
  const std::filesystem::path disk = file().parent_path();
  const tovik::test::SmallDisk small(disk, "1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string damaged = "{\"flag\": true, \"other\": tr";
  const auto fill = [&] {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {}
  };
  const auto copies = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) {
      if (entry.path().filename().string().starts_with("Preferences.json.unreadable-")) found.push_back(entry.path());
    }
    return found;
  };
  const auto clear = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(disk)) std::filesystem::remove_all(entry.path());
  };

  struct Case {
    const char* name;
    bool seenBeforeRoom;
    bool endedBeforeRoom;
  };
  for (const Case& row : {Case{"room comes back", false, false}, Case{"seen before room comes back", true, false},
                          Case{"the start ends before room comes back", false, true}}) {
    SCOPED_TRACE(row.name);
    clear();
    ASSERT_TRUE(writeFileAtomically(file(), damaged).has_value());
    fill();
    std::optional<std::filesystem::path> told;
    {
      Preferences prefs(file());
      told = prefs.keptAside();
      ASSERT_TRUE(told) << "told at this start, though the disk is full";
      EXPECT_EQ(prefs.value("flag"), JSONValue(true));
      EXPECT_FALSE(prefs.set("other", 2).has_value());
      EXPECT_EQ(readFile(file()).value_or(""), damaged) << "the damaged file was moved or written over with no mark";
      EXPECT_TRUE(copies().empty());
      if (row.seenBeforeRoom) prefs.noticeSeen();
      if (!row.endedBeforeRoom) {
        std::filesystem::remove(disk / "filler");
        ASSERT_TRUE(prefs.set("other", 3).has_value());
        ASSERT_EQ(copies(), std::vector<std::filesystem::path>{*told});
        EXPECT_EQ(readFile(*told).value_or(""), damaged);
      }
    }
    std::filesystem::remove(disk / "filler");
    auto again = reopen();
    if (row.endedBeforeRoom) {
      ASSERT_TRUE(again->keptAside()) << "the loss not told again";
      EXPECT_EQ(readFile(*again->keptAside()).value_or(""), damaged);
      continue;
    }
    EXPECT_EQ(again->value("other"), JSONValue(3));
    EXPECT_EQ(again->value("flag"), JSONValue(true));
    if (row.seenBeforeRoom) {
      EXPECT_FALSE(again->keptAside()) << "told again once seen";
    } else {
      EXPECT_EQ(again->keptAside(), told) << "a logout now would lose the notice";
    }
  }

  // A folder in the mark's place would refuse the mark for good: the file goes aside unmarked
  // rather than holding every write back.
  clear();
  ASSERT_TRUE(writeFileAtomically(file(), damaged).has_value());
  std::filesystem::create_directory(file().string() + ".notice-due");
  {
    Preferences prefs(file());
    ASSERT_TRUE(prefs.keptAside());
    EXPECT_EQ(readFile(*prefs.keptAside()).value_or(""), damaged);
    EXPECT_TRUE(prefs.set("other", 4).has_value());
  }
  EXPECT_EQ(reopen()->value("other"), JSONValue(4));
}

// A file far larger than any settings file, or something else put where the file belongs,
// is not read: it is kept aside like a damaged file, and the preferences start empty.
TEST_F(StoragePreferences, AFileOverSixteenMegabytesOrNoFileAtAllIsKeptAsideUnread) {
  const std::string json = "{\"flag\": true}";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a valid object padded past 16 MiB",
       [&] { ASSERT_TRUE(writeFileAtomically(file(), json + std::string(16 << 20, ' ')).has_value()); }},
      {"a pipe no one writes to", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    row.make();
    auto prefs = reopen();
    EXPECT_FALSE(prefs->value("flag"));
    ASSERT_TRUE(prefs->keptAside());
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_TRUE(prefs->set("other", 2).has_value());
    EXPECT_EQ(reopen()->value("other"), JSONValue(2));
  }
  // Just under the bound still reads.
  ASSERT_TRUE(writeFileAtomically(file(), json + std::string((16 << 20) - json.size(), ' ')).has_value());
  EXPECT_EQ(reopen()->value("flag"), JSONValue(true));
}

// What a failed write left is written by the next write that works: a set, or the flush of a
// held value whose own flush failed too.
TEST_F(StoragePreferences, FailedWriteKeepsTheValueForTheNextWrite) {
  struct Row {
    std::string name;
    std::function<void(Preferences&)> whileBlocked;
    std::function<std::expected<void, PreferencesError>(Preferences&)> next;
  };
  const std::vector<Row> rows = {
      {"a set", [](Preferences&) {}, [](Preferences& prefs) { return prefs.set("b", 2); }},
      {"a flush",
       [](Preferences& prefs) {
         prefs.hold("b", 2);
         auto failed = prefs.flush();
         ASSERT_FALSE(failed.has_value()) << "a failed flush says so";
         EXPECT_TRUE(failed.error().code);
       },
       [](Preferences& prefs) { return prefs.flush(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A file where the folder should be makes every write fail.
    const auto blocked = m_home.path() / ("blocked " + row.name);
    ASSERT_TRUE(writeFileAtomically(blocked, "x").has_value());
    Preferences prefs(blocked / "Preferences.json");
    auto failed = prefs.set("a", 1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().code);
    EXPECT_EQ(prefs.value("a"), JSONValue(1));
    row.whileBlocked(prefs);

    std::filesystem::remove(blocked);
    ASSERT_TRUE(row.next(prefs).has_value());
    Preferences again(blocked / "Preferences.json");
    EXPECT_EQ(again.value("a"), JSONValue(1));
    EXPECT_EQ(again.value("b"), JSONValue(2));
  }
}

TEST_F(StoragePreferences, ConcurrentWritersAllLand) {
  {
    Preferences prefs(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&prefs, t] {
        for (int i = 0; i < 20; ++i) {
          EXPECT_TRUE(prefs.set("k" + std::to_string(t) + "-" + std::to_string(i), i).has_value());
          (void)prefs.value("k0-0");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  auto prefs = reopen();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(prefs->value("k" + std::to_string(t) + "-" + std::to_string(i)), JSONValue(i));
  }
  EXPECT_EQ(filesBeside(), std::vector<std::string>{"Preferences.json"}) << "no temporary files left";
}

TEST_F(StoragePreferences, AHeldValueIsReadAtOnceAndWrittenByTheNextWriteOrFlush) {
  Preferences prefs(file());
  prefs.hold("held", 1);
  prefs.holdData("blob", std::string("\x00\xff", 2));
  EXPECT_EQ(prefs.value("held"), JSONValue(1));
  EXPECT_EQ(prefs.data("blob"), std::string("\x00\xff", 2));
  EXPECT_FALSE(std::filesystem::exists(file())) << "holding writes nothing";

  ASSERT_TRUE(prefs.flush().has_value());
  EXPECT_EQ(reopen()->value("held"), JSONValue(1));
  EXPECT_EQ(reopen()->data("blob"), std::string("\x00\xff", 2));

  // A write of another key takes what is held along, and leaves the flush nothing to do.
  prefs.hold("held", 2);
  ASSERT_TRUE(prefs.set("other", 3).has_value());
  EXPECT_EQ(reopen()->value("held"), JSONValue(2));
  std::filesystem::remove(file());
  ASSERT_TRUE(prefs.flush().has_value());
  EXPECT_FALSE(std::filesystem::exists(file())) << "a flush with nothing unwritten writes nothing";

  prefs.hold("held", 4);
  ASSERT_TRUE(prefs.remove("other").has_value());
  auto again = reopen();
  EXPECT_EQ(again->value("held"), JSONValue(4));
  EXPECT_FALSE(again->value("other"));
}

TEST_F(StoragePreferences, HeldValuesFlushedFromManyThreadsAllLand) {
  // Holders each flush their own value while writers write theirs: a held value is on disk
  // once its flush returned, whichever write came last.
  Preferences prefs(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, &prefs, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        if (t % 2) {
          prefs.hold(key, i);
          EXPECT_TRUE(prefs.flush().has_value());
          EXPECT_EQ(Preferences(file()).value(key), JSONValue(i)) << "on disk once its flush returned";
        } else {
          EXPECT_TRUE(prefs.set(key, i).has_value());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto atTheEnd = reopen();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(atTheEnd->value("k" + std::to_string(t) + "-" + std::to_string(i)), JSONValue(i));
    }
  }
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name);
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(StoragePreferencesHome, DataHomeFollowsTheEnvironment) {
  ScopedEnvironment env;
  env.set("HOME", "/home/u");
  env.set("TOVIK_HOME", "/srv/tovik");
  env.set("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(Preferences::defaultDataHome(), "/srv/tovik");
  env.set("TOVIK_HOME", nullptr);
  EXPECT_EQ(Preferences::defaultDataHome(), "/xdg/Tovik");
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(Preferences::defaultDataHome(), "/home/u/.local/share/Tovik");
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(Preferences::defaultDataHome(), "/home/u/.local/share/Tovik");
  EXPECT_EQ(Preferences::fileIn("/home/u/.local/share/Tovik"), "/home/u/.local/share/Tovik/Preferences.json");
}

}  // namespace
}  // namespace tovik
