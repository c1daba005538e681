#include "MemoryKit/MemoryIndex.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "MemoryFixture.h"

using namespace tovik;
using tovik::test::at;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

struct IndexFixture : ::testing::Test {
  std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/tovik-index-XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  std::filesystem::path path = dir / "nested" / "MemoryIndex.sqlite";
  ~IndexFixture() override { std::filesystem::remove_all(dir); }

  static MemoryItem item(const std::string& id, MemoryItem::Source source, const std::string& text = "dentist visit",
                         double created = 1000) {
    return MemoryItem(id, "A", text, at(created), std::nullopt, source);
  }
};

}  // namespace

TEST_F(IndexFixture, NewFileHasTheSchemaTheCommandLineToolSees) {
  ASSERT_TRUE(MemoryIndex::open(path));
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'PRAGMA user_version'"), "2\n");
  std::string schema = run("sqlite3 '" + path.string() + "' .schema");
  EXPECT_NE(schema.find("CREATE TABLE items ("), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE INDEX items_by_day ON items (assistant, created);"), std::string::npos);
  EXPECT_NE(schema.find("USING fts5(id UNINDEXED, body, tokenize = 'porter unicode61')"), std::string::npos);
}

TEST_F(IndexFixture, OldVersionIsEmptiedAndGarbageIsReplaced) {
  {
    auto index = *MemoryIndex::open(path);
    ASSERT_TRUE(index->put(item("I1", MemoryItem::Source::typed), at(5)));
  }
  run("sqlite3 '" + path.string() + "' 'PRAGMA user_version = 1'");
  {
    auto index = *MemoryIndex::open(path);
    EXPECT_TRUE(index->stamps()->empty());
  }
  std::ofstream(path, std::ios::trunc) << "this is not a database, just text that fills a page or so";
  auto index = MemoryIndex::open(path);
  ASSERT_TRUE(index);
  EXPECT_TRUE((*index)->stamps()->empty());
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'PRAGMA user_version'"), "2\n");
}

TEST_F(IndexFixture, PutReplacesAndCategoriesStayApart) {
  auto index = *MemoryIndex::open(path);
  ASSERT_TRUE(index->put(item("N", MemoryItem::Source::typed), at(1)));
  ASSERT_TRUE(index->put(item("N", MemoryItem::Source::typed, "dentist changed"), at(2)));
  ASSERT_TRUE(index->put(item("C", MemoryItem::Source::transcript), at(1)));
  ASSERT_TRUE(index->put(item("T", MemoryItem::Source::turn), at(1)));
  EXPECT_EQ(run("sqlite3 '" + path.string() + "' 'SELECT COUNT(*) FROM items; SELECT COUNT(*) FROM words'"), "3\n3\n");
  EXPECT_EQ(index->stamps()->at("N"), at(2));

  auto ids = [](const std::vector<MemoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  };
  EXPECT_EQ(ids(*index->search("dentist", "A", 10, false)), std::vector<std::string>{"N"});
  EXPECT_EQ(ids(*index->search("dentist", "A", 10, true)), std::vector<std::string>{"C"});
  EXPECT_EQ(ids(*index->list("A", std::nullopt, 10, false)), std::vector<std::string>{"N"});
  EXPECT_EQ(ids(*index->turns("A", std::nullopt, 10)), std::vector<std::string>{"T"});
  EXPECT_EQ(*index->count("A"), 1);
  EXPECT_TRUE(index->search("the a", "A", 10, false)->empty());
}

TEST_F(IndexFixture, ARowThatDoesNotReadIsSkipped) {
  auto index = *MemoryIndex::open(path);
  ASSERT_TRUE(index->put(item("Good", MemoryItem::Source::typed), at(1)));
  ASSERT_TRUE(index->put(item("Bad", MemoryItem::Source::typed), at(1)));
  run("sqlite3 '" + path.string() + "' \"UPDATE items SET json = CAST('{}' AS BLOB) WHERE id = 'Bad'\"");
  auto listed = *index->list("A", std::nullopt, 10, false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "Good");
}

TEST_F(IndexFixture, DueCoversEveryAssistantInReminderOrder) {
  auto index = *MemoryIndex::open(path);
  auto withReminder = [](std::string id, std::string assistant, double remind) {
    MemoryItem i(id, assistant, "x", at(1), std::nullopt, MemoryItem::Source::typed);
    i.remindAt = at(remind);
    return i;
  };
  ASSERT_TRUE(index->put(withReminder("late", "A", 300), at(1)));
  ASSERT_TRUE(index->put(withReminder("early", "B", 100), at(1)));
  ASSERT_TRUE(index->put(withReminder("future", "A", 900), at(1)));
  ASSERT_TRUE(index->put(item("none", MemoryItem::Source::typed), at(1)));
  auto due = *index->due(at(300));
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, "early");
  EXPECT_EQ(due[1].id, "late");
}
