/*
 * Puts items into a MemoryIndex on a real SQLite file and checks it from two sides: through the
 * index's own calls, and through the sqlite3 command line tool or a second connection on the same
 * file. The outside view also lets tests age, damage or change the file behind the index's back.
 * Each test gets its own temporary folder. Results are mostly compared as lists of ids, so their
 * order counts as much as their content. The sqlite3 tool must be on the path.
 */
#include "MemoryKit/MemoryIndex.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "MemoryFixture.h"
#include "MemoryKit/MemoryWords.h"

using namespace tovik;
using tovik::test::at;

namespace {

// Gives back standard output alone, so a command that fails shows up as text that does not match,
// such as an empty string where "4\n" was expected.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

struct IndexFixture : ::testing::Test {
  // mkdtemp writes the folder's real name over the X's, so it needs a writable array and not a
  // string literal.
  std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/tovik-index-XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  // Must stay declared after dir, which it is built from. The "nested" folder does not exist yet,
  // so open has to create it.
  std::filesystem::path path = dir / "nested" / "MemoryIndex.sqlite";
  ~IndexFixture() override { std::filesystem::remove_all(dir); }

  static MemoryItem item(const std::string& id, MemoryItem::Source source, const std::string& text = "dentist visit",
                         double created = 1000) {
    return MemoryItem(id, "A", text, at(created), std::nullopt, source);
  }
};

}  // namespace

TEST_F(IndexFixture, NewFileHasTheSchemaTheCommandLineToolSees) {
  // The opened index is a temporary and is gone before the tool runs, so the tool reads what open
  // itself left in the file.
  ASSERT_TRUE(MemoryIndex::open(path));
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'PRAGMA user_version'"), "4\n");
  std::string schema = run("sqlite3 '" + path.string() + "' .schema");
  EXPECT_NE(schema.find("CREATE TABLE items ("), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE INDEX items_by_day ON items (assistant, created);"), std::string::npos);
  EXPECT_NE(schema.find("CREATE INDEX items_by_remind ON items (remind) WHERE remind IS NOT NULL;"), std::string::npos);
  EXPECT_NE(schema.find("USING fts5(id UNINDEXED, body, tokenize = 'porter unicode61')"), std::string::npos);
  EXPECT_NE(schema.find("CREATE TABLE files ("), std::string::npos) << schema;
}

// The index holds every note's plain text: its file and SQLite's companions are the user's
// alone, whatever the umask, and files an older run left readable are closed to others.
TEST_F(IndexFixture, FilesAreReadableByTheUserAlone) {
  // Lists what is wrong, so an empty list means that all three files exist with mode 0600. A wrong
  // mode is printed in decimal: 0644 shows as 420.
  const auto modes = [&] {
    std::vector<std::string> open;
    for (const char* extra : {"", "-wal", "-shm"}) {
      struct stat info {};
      if (::stat((path.string() + extra).c_str(), &info) != 0) open.push_back(std::string(extra) + " missing");
      else if ((info.st_mode & 0777) != 0600) open.push_back(std::string(extra) + " " + std::to_string(info.st_mode & 0777));
    }
    return open;
  };
  // This mask takes away only the write bits of group and others, so it would let a file be
  // readable by all; a result of 0600 must then come from the index. The earlier mask is put back
  // at the end, as it belongs to the whole process.
  const mode_t previous = ::umask(022);
  {
    auto index = *MemoryIndex::open(path);
    ASSERT_TRUE(index->put(item("I1", MemoryItem::Source::typed), at(5)));
    // Looked at while the index is open, since SQLite normally deletes the -wal and -shm files
    // when the last connection closes.
    EXPECT_EQ(modes(), std::vector<std::string>{});
  }
  // Opening to append creates a companion file that went away at the close, yet keeps the
  // database's own bytes, which truncating would lose.
  for (const char* extra : {"", "-wal", "-shm"}) {
    std::ofstream(path.string() + extra, std::ios::app).flush();
    ::chmod((path.string() + extra).c_str(), 0644);
  }
  {
    auto index = *MemoryIndex::open(path);
    ASSERT_TRUE(index->put(item("I2", MemoryItem::Source::typed), at(6)));
    EXPECT_EQ(modes(), std::vector<std::string>{});
  }
  ::umask(previous);
}

// Version 2 kept word rows apart from the items' rowids, version 3 had no table of file
// references: such files are emptied too.
TEST_F(IndexFixture, OldVersionIsEmptiedAndGarbageIsReplaced) {
  for (const char* version : {"1", "2", "3"}) {
    {
      // Every round stores a row and closes the index before the tool sets the version back, so
      // finding nothing afterwards shows that the reopening emptied the file.
      auto index = *MemoryIndex::open(path);
      ASSERT_TRUE(index->put(item("I1", MemoryItem::Source::typed), at(5)));
    }
    run("sqlite3 '" + path.string() + "' 'PRAGMA user_version = " + version + "'");
    auto index = *MemoryIndex::open(path);
    EXPECT_TRUE(index->stamps()->empty()) << version;
    EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'SELECT COUNT(*) FROM words'"), "0\n") << version;
  }
  // The text does not begin with SQLite's file header, so SQLite cannot take it for a database;
  // open must still succeed, with a new, empty index in its place.
  std::ofstream(path, std::ios::trunc) << "this is not a database, just text that fills a page or so";
  auto index = MemoryIndex::open(path);
  ASSERT_TRUE(index);
  EXPECT_TRUE((*index)->stamps()->empty());
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'PRAGMA user_version'"), "4\n");
}

// Files are found by their hash and counted by the items that hold them, in their current
// files or an earlier version's, per assistant.
TEST_F(IndexFixture, FilesAreFoundAndCountedByTheItemsThatHoldThem) {
  auto index = *MemoryIndex::open(path);
  const auto file = [](std::string id, std::string hash) {
    MemoryItem::File f;
    f.id = std::move(id);
    f.name = f.id + ".txt";
    f.mediaType = "text/plain";
    f.hash = std::move(hash);
    return f;
  };
  MemoryItem first = item("I1", MemoryItem::Source::typed);
  first.files = {file("F1", "h1")};
  // The text names the file's id and hash, so a count taken from words instead of references would
  // show here.
  MemoryItem second = item("I2", MemoryItem::Source::typed, "mentions F1 and h1 in words only");
  MemoryItem::Version before;
  before.text = "old";
  before.files = {file("F1", "h1")};
  second.setHistory({before});
  second.files = {file("F2", "h2")};
  MemoryItem other("I3", "B", "other assistant", at(5), std::nullopt, MemoryItem::Source::typed);
  other.files = {file("F1", "h1")};
  for (const MemoryItem& each : {first, second, other}) ASSERT_TRUE(index->put(each, at(5)));

  // Two for A: I1 holds F1 now and I2 held it in its earlier version. I3 holds it as well but
  // belongs to B.
  EXPECT_EQ(index->holders("F1", "A"), 2);
  EXPECT_EQ(index->holders("F2", "A"), 1);
  EXPECT_EQ(index->holders("F3", "A"), 0);
  // The outer value tells that the query worked, the inner one whether a file was found.
  ASSERT_TRUE(index->file("h2", "A").value());
  EXPECT_EQ(index->file("h2", "A").value()->id, "F2");
  EXPECT_FALSE(index->file("h2", "B").value());

  // Putting I2 again without its history must drop its old reference to F1. With I1 removed too,
  // A's count falls from 2 to 0, while B's stays at 1.
  second.setHistory({});
  ASSERT_TRUE(index->put(second, at(6)));
  ASSERT_TRUE(index->remove("I1"));
  EXPECT_EQ(index->holders("F1", "A"), 0);
  EXPECT_EQ(index->holders("F1", "B"), 1);
  EXPECT_FALSE(index->file("h1", "A").value());
}

namespace {

// The ids the search statement of the index's first form gives, run on the file as it is.
std::vector<std::string> joinQueryIDs(const std::filesystem::path& path, const std::string& text,
                                      const std::string& assistant, int64_t limit, bool conversations) {
  std::vector<std::string> out;
  auto query = memorywords::match(text);
  // A text without a word worth searching for has no match expression, and so no rows.
  if (!query) return out;
  sqlite3* db = nullptr;
  // Read-only, so the comparison cannot change the file that the index under test has open.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // bm25 gives better matches smaller numbers, so ascending order puts the best first; equal ranks
  // go to the newer item.
  const std::string sql =
      "SELECT items.json FROM words JOIN items ON items.id = words.id\n"
      "WHERE words MATCH ? AND items.assistant = ? AND items.whole = ?\n"
      "ORDER BY bm25(words), items.created DESC LIMIT ?";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_text(stmt, 1, query->c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, assistant.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 3, conversations ? 1 : 0);
  sqlite3_bind_int64(stmt, 4, limit);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The blob has no closing zero byte, so its length comes from SQLite.
    std::string json(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    out.push_back(MemoryItem::fromJSON(*JSONValue::parse(json))->id);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::vector<std::string> ids(const std::vector<MemoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

}  // namespace

// Many items share words (so ranks tie often), under three assistants and all three kinds,
// changed and removed along the way: search gives the rows and order of the join statement.
TEST_F(IndexFixture, SearchGivesTheRowsAndOrderOfTheJoinStatement) {
  auto index = *MemoryIndex::open(path);
  // Some words share a stem or a beginning: "gardening" stems to "garden", and the query "gar",
  // searched as a prefix, finds "garage" as well.
  const std::vector<std::string> vocabulary{"garden", "tomato", "dentist", "invoice", "holiday", "piano", "lesson",
                                            "garage", "gardening", "tomatoes"};
  const std::vector<std::string> assistants{"A", "B", "C"};
  const MemoryItem::Source sources[] = {MemoryItem::Source::typed, MemoryItem::Source::transcript,
                                        MemoryItem::Source::turn};
  constexpr int count = 240;  // enough for every limit to cut, and quick under a sanitizer
  uint32_t seed = 12345;
  // The lowest bits of such a generator repeat after a few steps, so they are shifted out. From
  // seed 12345 the first draw is 438, which gives the first item 1 + 438 % 4 = 3 words.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int w = 0, words = 1 + static_cast<int>(next() % 4); w < words; ++w) text += vocabulary[next() % vocabulary.size()] + " ";
    MemoryItem it("I" + std::to_string(i), assistants[next() % 3], text, at(1000 + i), std::nullopt, sources[next() % 3]);
    ASSERT_TRUE(index->put(it, at(1)));
  }
  auto compare = [&](const std::string& when) {
    for (const std::string query : {"garden", "tomato dentist", "piano lesson invoice", "gar", "holiday tomatoes garage"}) {
      for (const auto& assistant : assistants) {
        for (bool conversations : {false, true}) {
          // The small limits cut the list, 1000 is more than the 240 items, and SQLite reads a
          // negative limit as none.
          for (int64_t limit : {1, 7, 20, 1000, -1}) {
            EXPECT_EQ(ids(*index->search(query, assistant, limit, conversations)),
                      joinQueryIDs(path, query, assistant, limit, conversations))
                << when << ": " << query << " " << assistant << " " << conversations << " " << limit;
          }
        }
      }
    }
  };
  compare("filled");
  for (int i = 0; i < count; i += 7) ASSERT_TRUE(index->remove("I" + std::to_string(i)));
  // Some of these ids were just removed and come back, such as I28; the others replace a living
  // row. The shared text makes their ranks equal, so their order rests on the creation date.
  for (int i = 3; i < count; i += 5) {
    MemoryItem it("I" + std::to_string(i), assistants[(i / 5) % 3], "garden tomato piano", at(5000 + i), std::nullopt,
                  MemoryItem::Source::typed);
    ASSERT_TRUE(index->put(it, at(2)));
  }
  compare("changed");
  // A change made through another connection is seen at the next search.
  run("sqlite3 '" + path.string() + "' \"UPDATE items SET assistant = 'C' WHERE id = 'I3'; DELETE FROM items WHERE id = 'I8'\"");
  // I3 was under A and I8 under B. A search that answered from rows it remembered would still give
  // I3 to A and I8 to B.
  compare("changed elsewhere");
}

TEST_F(IndexFixture, PutReplacesAndCategoriesStayApart) {
  auto index = *MemoryIndex::open(path);
  ASSERT_TRUE(index->put(item("N", MemoryItem::Source::typed), at(1)));
  ASSERT_TRUE(index->put(item("N", MemoryItem::Source::typed, "dentist changed"), at(2)));
  ASSERT_TRUE(index->put(item("C", MemoryItem::Source::transcript), at(1)));
  ASSERT_TRUE(index->put(item("T", MemoryItem::Source::turn), at(1)));
  // Four puts leave three rows in each table, because the second N takes the place of the first,
  // words included.
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'SELECT COUNT(*) FROM items; SELECT COUNT(*) FROM words'"), "3\n3\n");
  EXPECT_EQ(index->stamps()->at("N"), at(2));

  auto ids = [](const std::vector<MemoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  };
  // All three items contain "dentist", so the kind alone decides: the turn T is in neither search
  // and comes back only from turns.
  EXPECT_EQ(ids(*index->search("dentist", "A", 10, false)), std::vector<std::string>{"N"});
  EXPECT_EQ(ids(*index->search("dentist", "A", 10, true)), std::vector<std::string>{"C"});
  EXPECT_EQ(ids(*index->list("A", std::nullopt, 10, false)), std::vector<std::string>{"N"});
  EXPECT_EQ(ids(*index->turns("A", std::nullopt, 10)), std::vector<std::string>{"T"});
  EXPECT_EQ(*index->count("A"), 1);
  // Only common words are left here, which gives an empty list and not an error.
  EXPECT_TRUE(index->search("the a", "A", 10, false)->empty());
}

TEST_F(IndexFixture, ARowThatDoesNotReadIsSkipped) {
  auto index = *MemoryIndex::open(path);
  ASSERT_TRUE(index->put(item("Good", MemoryItem::Source::typed), at(1)));
  ASSERT_TRUE(index->put(item("Bad", MemoryItem::Source::typed), at(1)));
  // The row keeps its other columns, so the query still finds it; its JSON is well formed but
  // holds none of an item's fields, so it fails only when the item is read.
  run("sqlite3 '" + path.string() + "' \"UPDATE items SET json = CAST('{}' AS BLOB) WHERE id = 'Bad'\"");
  auto listed = *index->list("A", std::nullopt, 10, false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "Good");
}

// What reminder planning reads: one query of the remind column, the same notes and order the
// planner kept when it listed every assistant's notes and sorted them itself.
TEST_F(IndexFixture, AheadIsSoonestFirstForTheNamedAssistantsNotesOnly) {
  auto index = *MemoryIndex::open(path);
  auto withReminder = [](std::string id, std::string assistant, double remind, double created = 1,
                         MemoryItem::Source source = MemoryItem::Source::typed) {
    MemoryItem i(id, assistant, "x", at(created), std::nullopt, source);
    i.remindAt = at(remind);
    return i;
  };
  // The chat, the turn and C's note all fall after 300 and before the ties at 500, so each would
  // show up in the lists below if it were not filtered out.
  for (const MemoryItem& i : {withReminder("past", "A", 100), withReminder("now", "A", 300),
                              withReminder("soon", "B", 400), withReminder("tieA", "A", 500, 10),
                              withReminder("tieANewer", "A", 500, 20), withReminder("tieB", "B", 500, 30),
                              withReminder("chat", "A", 450, 1, MemoryItem::Source::transcript),
                              withReminder("turn", "B", 460, 1, MemoryItem::Source::turn),
                              withReminder("otherAssistant", "C", 350), item("none", MemoryItem::Source::typed)}) {
    ASSERT_TRUE(index->put(i, at(1)));
  }
  auto ids = [](const std::vector<MemoryItem>& items) {
    std::vector<std::string> out;
    for (const MemoryItem& i : items) out.push_back(i.id);
    return out;
  };
  // Later than the date only; ties in the order of the assistants named, then newest first.
  EXPECT_EQ(ids(*index->ahead(at(300), {"B", "A"}, 10)),
            (std::vector<std::string>{"soon", "tieB", "tieANewer", "tieA"}));
  // Swapping the names moves only the ties at 500; "soon", at 400, stays first.
  EXPECT_EQ(ids(*index->ahead(at(300), {"A", "B"}, 10)),
            (std::vector<std::string>{"soon", "tieANewer", "tieA", "tieB"}));
  // The limit cuts after the ordering, so tieB is kept and A's two ties are dropped.
  EXPECT_EQ(ids(*index->ahead(at(300), {"B", "A"}, 2)), (std::vector<std::string>{"soon", "tieB"}));
  // Just under 300 lets "now" in, which at(300) left out, so dates are compared finer than whole
  // seconds.
  EXPECT_EQ(ids(*index->ahead(at(299.999999), {"A"}, 10)), (std::vector<std::string>{"now", "tieANewer", "tieA"}));
  // No assistants named means no notes, not everyone's.
  EXPECT_TRUE(index->ahead(at(300), {}, 10)->empty());
}

TEST_F(IndexFixture, DueCoversEveryAssistantInReminderOrder) {
  auto index = *MemoryIndex::open(path);
  auto withReminder = [](std::string id, std::string assistant, double remind) {
    MemoryItem i(id, assistant, "x", at(1), std::nullopt, MemoryItem::Source::typed);
    i.remindAt = at(remind);
    return i;
  };
  // Stored with the later reminder first, so the expected order cannot come from the order of the
  // puts.
  ASSERT_TRUE(index->put(withReminder("late", "A", 300), at(1)));
  ASSERT_TRUE(index->put(withReminder("early", "B", 100), at(1)));
  ASSERT_TRUE(index->put(withReminder("future", "A", 900), at(1)));
  ASSERT_TRUE(index->put(item("none", MemoryItem::Source::typed), at(1)));
  // The bound is inclusive: "late", due at exactly 300, is returned, where ahead leaves out a
  // reminder at its own date. A reminder is thus in one of the two for a given moment, not in
  // both.
  auto due = *index->due(at(300));
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, "early");
  EXPECT_EQ(due[1].id, "late");
}
