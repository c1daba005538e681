/*
 * Passes the note record and Turn through toJSON and fromJSON, and checks how a note derives its
 * display name, search text and list of held files. The helpers build the same values on each
 * call, so a test can compare a whole record with a fresh copy. Nothing here touches the disk.
 */
#include "MemoryKit/MemoryItem.h"

#include <gtest/gtest.h>

#include "MemoryKit/Turn.h"

using namespace tovik;

namespace {

MemoryDate at(int64_t microseconds) { return MemoryDate(std::chrono::microseconds(microseconds)); }

MemoryItem::File file(std::string id, std::string name = "a.txt", std::string text = "words") {
  return {std::move(id), std::move(name), "text/plain", MemoryItem::File::Kind::text, std::move(text), std::nullopt,
          std::nullopt};
}

// Created at 1000 microseconds, which is the 1 millisecond that the hand-written JSON below gives
// as "created":1.
MemoryItem item() { return MemoryItem("I", "A", "body", at(1000), std::nullopt, MemoryItem::Source::chat); }

}  // namespace

TEST(MemoryItem, EditedDefaultsToCreated) { EXPECT_EQ(item().edited, at(1000)); }

TEST(MemoryItem, MillisecondTimesRoundTripToTheMicrosecond) {
  // A double near 1.7e12 milliseconds has steps of about 0.00024, a quarter of a microsecond, so
  // rounding to the nearest microsecond restores the value. The last entry lies one microsecond
  // more than a day before 1970, which covers negative times.
  for (int64_t us : {0LL, 1LL, 999LL, 1'765'000'000'123'456LL, 4'102'444'800'000'001LL, -86'400'000'001LL}) {
    EXPECT_EQ(fromMilliseconds(toMilliseconds(at(us))), at(us)) << us;
  }
  EXPECT_FALSE(fromMilliseconds(std::numeric_limits<double>::infinity()));
  // 2e15 is finite, and as 2e18 microseconds would still fit in int64_t, so refusing it takes a
  // range limit as well as a test for infinity.
  EXPECT_FALSE(fromMilliseconds(2e15));
}

TEST(MemoryItem, RequiredAndOptionalKeys) {
  const JSONValue full = item().toJSON();
  struct Row {
    const char* key;
    bool required;
  };
  // Each row removes one key from a fresh copy, so a refusal can only come from that key.
  for (Row row : {Row{"id", true}, {"assistant", true}, {"text", true}, {"created", true}, {"edited", true},
                  {"source", true}, {"pinned", true}, {"files", true}, {"private", false}}) {
    JSONValue json = full;
    json.mutableObject()->erase(row.key);
    EXPECT_EQ(MemoryItem::fromJSON(json).has_value(), !row.required) << row.key;
  }
  auto read = MemoryItem::fromJSON(*JSONValue::parse(
      R"({"id":"I","assistant":"A","text":"body","created":1,"edited":1,"source":"chat","pinned":false,"files":[],"extra":1})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, item());
  EXPECT_FALSE(read->remindAt || read->label || read->copyOf || read->hasHistory());
  EXPECT_EQ(read->toJSON().get("extra"), nullptr);  // the record itself keeps no unknown key
  for (const char* bad : {R"("dream")", R"(1)"}) {
    JSONValue json = full;
    json.set("source", *JSONValue::parse(bad));
    EXPECT_FALSE(MemoryItem::fromJSON(json)) << bad;
  }
  JSONValue json = full;
  JSONValue f = file("F").toJSON();
  // One file with an unknown kind makes the whole item unreadable; the file is not dropped on its
  // own.
  f.set("kind", "movie");
  json.set("files", JSONValue::array({f}));
  EXPECT_FALSE(MemoryItem::fromJSON(json));
}

TEST(MemoryItem, HistoryIsNoneWhenEmpty) {
  MemoryItem i = item();
  i.setHistory({});
  EXPECT_EQ(i.toJSON().get("history"), nullptr);
  EXPECT_EQ(i, item());
  i.setHistory({MemoryItem::Version{at(5), "old", std::nullopt, {}}});
  ASSERT_NE(i.toJSON().get("history"), nullptr);
  EXPECT_EQ(MemoryItem::fromJSON(i.toJSON()), i);
  // The nine keys of the table above plus remindAt, label, copyOf and history make 13. A key
  // missing from this list would count as unknown when a stored item is rewritten.
  EXPECT_EQ(MemoryItem::knownFields().size(), 13u);
  EXPECT_EQ(MemoryItem::File::knownFields().size(), 7u);
}

TEST(MemoryItem, NamesSearchableAndHeldFiles) {
  MemoryItem i = item();
  EXPECT_EQ(i.name(), "Private note");
  i.label = "  \n Shopping \t";
  EXPECT_EQ(i.name(), "Shopping");
  // A label of white space alone counts as no label, so the name falls to the first file, and
  // without files to the fixed text.
  i.label = "   ";
  i.files = {file("C", "plan.pdf")};
  EXPECT_EQ(i.name(), "plan.pdf");

  MemoryItem s = item();
  s.text = "hello";
  s.files = {file("F", "doc.txt", "inside")};
  EXPECT_EQ(s.searchable(), "hello\ndoc.txt\ninside");
  s.text = "";
  s.files.clear();
  EXPECT_EQ(s.searchable(), "");

  MemoryItem h = item();
  h.files = {file("C")};
  h.setHistory({MemoryItem::Version{at(1), "a", std::nullopt, {file("A")}},
                MemoryItem::Version{at(2), "b", std::nullopt, {file("B"), file("C")}}});
  std::vector<std::string> ids;
  for (const auto& f : h.heldFiles()) ids.push_back(f.id);
  // Files of past versions come first, oldest version first, then the current ones. C is held by
  // both and is listed twice.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C", "C"}));
}

TEST(Turn, JSONForm) {
  Turn t{"what's on?", "nothing", "linux", std::nullopt, std::nullopt};
  // Unset optional fields are left out, and keys come out in sorted order.
  EXPECT_EQ(t.toJSON().serialized(), R"({"answered":"nothing","asked":"what's on?","device":"linux"})");
  EXPECT_EQ(Turn::fromJSON(t.toJSON()), t);
  t.usedTools = true;
  t.looked = std::vector<std::string>{"X"};
  EXPECT_EQ(Turn::fromJSON(t.toJSON()), t);
  EXPECT_FALSE(Turn::fromJSON(*JSONValue::parse(R"({"asked":"a","answered":"b"})")));
}
