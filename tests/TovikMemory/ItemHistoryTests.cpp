// An item's history changed through the session on a real memory: clear, bring back, delete,
// and saving an edit, each with the memory open and closed.

#include "MemoryFixture.h"
#include "TovikKit/memory/ItemHistory.h"

namespace tovik::testing {
namespace {

class ItemHistoryTest : public MemoryTurnTest {
 protected:
  void SetUp() override {
    start();
    memories = openMemory();
    // ItemHistory is built from the session, so it sits in an optional that is filled once start()
    // has run.
    history.emplace(*session);
  }
  // Cut to the microseconds of MemoryDate, so a stored edit time can be compared for equality.
  MemoryDate at() const { return std::chrono::time_point_cast<std::chrono::microseconds>(clock); }

  // An item whose text went through `texts`, one edit a minute: the last is current.
  MemoryItem edited(const std::vector<std::string>& texts) {
    auto item = memories->add(texts.front(), "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                              std::nullopt, at());
    EXPECT_TRUE(item);
    MemoryItem current = *item;
    for (size_t i = 1; i < texts.size(); ++i) {
      clock += std::chrono::minutes(1);
      current.text = texts[i];
      // The item handed back goes into the next edit, so its history grows step by step: four
      // texts leave three versions, the last text being the current one. An empty list is not
      // allowed, since the first text is read unchecked.
      current = *memories->update(current, at());
    }
    return current;
  }
  std::vector<std::string> versionTexts(const MemoryItem& item) {
    std::vector<std::string> texts;
    for (const auto& version : item.history()) texts.push_back(version.text);
    return texts;
  }
  // Reads the item afresh from the memory instead of trusting the caller's copy. It must still
  // exist under assistant "a", because the result is dereferenced unchecked.
  MemoryItem stored(const MemoryItem& item) { return *memories->item(item.id, "a"); }

  std::shared_ptr<Memories> memories;
  std::optional<ItemHistory> history;
};

TEST_F(ItemHistoryTest, ClearingLeavesNoVersionKeepsTheTextAndMovesTheEditTime) {
  const MemoryItem item = edited({"one", "two", "three", "four"});
  ASSERT_EQ(item.history().size(), 3u);
  // Without this hour the edit time would equal that of the last edit, and the check on it below
  // would prove nothing.
  clock += std::chrono::hours(1);
  const int revision = session->memoryRevision();

  ASSERT_TRUE(history->clearHistory(item));
  const MemoryItem now = stored(item);
  EXPECT_TRUE(now.history().empty());
  EXPECT_FALSE(now.hasHistory());
  EXPECT_EQ(now.text, "four");
  EXPECT_EQ(now.edited, at());
  EXPECT_EQ(session->memoryRevision(), revision + 1);
}

TEST_F(ItemHistoryTest, BringingBackTheOldestKeepsTheReplacedStateAsTheNewestVersion) {
  const MemoryItem item = edited({"first", "second", "third"});
  clock += std::chrono::hours(1);
  ASSERT_TRUE(history->restore(item, item.history().front()));
  const MemoryItem now = stored(item);
  EXPECT_EQ(now.text, "first");
  // The history was first, second. Restoring appends the replaced "third" and leaves the restored
  // version in its place, so "first" is now both the current text and the oldest version.
  EXPECT_EQ(versionTexts(now), (std::vector<std::string>{"first", "second", "third"}));

  // The current text again: no version is added, but the label is taken.
  MemoryItem::Version same = now.history().front();
  same.label = "Named";
  ASSERT_TRUE(history->restore(now, same));
  EXPECT_EQ(versionTexts(stored(item)).size(), 3u);
  EXPECT_EQ(stored(item).label, "Named");
}

TEST_F(ItemHistoryTest, DeletingRemovesEveryEqualVersionAndStoresEvenWhenNoneMatches) {
  MemoryItem item = edited({"a", "b", "c"});
  std::vector<MemoryItem::Version> versions = item.history();
  versions.push_back(versions.front());  // the same state twice
  // The history is now a, b, a with "c" as the current text. Deleting by the value of the first
  // version takes out both copies of "a" and leaves b.
  item.setHistory(versions);
  item = *memories->update(item, at());

  ASSERT_TRUE(history->deleteVersion(item, item.history().front()));
  EXPECT_EQ(versionTexts(stored(item)), std::vector<std::string>{"b"});

  clock += std::chrono::hours(1);
  const int revision = session->memoryRevision();
  // Matches no version, yet the item is still stored: its edit time moves and the revision goes up
  // by one.
  MemoryItem::Version absent{at(), "never", std::nullopt, {}};
  ASSERT_TRUE(history->deleteVersion(stored(item), absent));
  EXPECT_EQ(stored(item).edited, at());
  EXPECT_EQ(session->memoryRevision(), revision + 1);
}

TEST_F(ItemHistoryTest, WithTheMemoryClosedEveryChangeFailsVisiblyAndNothingMoves) {
  const MemoryItem item = edited({"x", "y"});
  // Only the session loses the memory. The fixture's own pointer keeps it open, so stored() can
  // still show at the end that the item is untouched.
  session->setMemories(nullptr);
  const int revision = session->memoryRevision();
  MemoryItem changed = item;
  changed.text = "z";
  const std::vector<ItemHistory::Result> results = {history->save(changed), history->clearHistory(item),
                                                    history->restore(item, item.history().front()),
                                                    history->deleteVersion(item, item.history().front())};
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Notes can't be saved right now.");
  }
  EXPECT_EQ(session->memoryRevision(), revision);
  EXPECT_EQ(stored(item), item);
}

TEST_F(ItemHistoryTest, SavingAnEditKeepsTheFormerTextAndAGoneItemIsNoSuccess) {
  MemoryItem item = edited({"draft"});
  item.text = "final";
  const auto saved = history->save(item);
  ASSERT_TRUE(saved);
  // The saved item is returned with its history already extended, so the caller need not read it
  // again.
  EXPECT_EQ(versionTexts(*saved), std::vector<std::string>{"draft"});

  // Removed directly in the memory, behind the session's back. The save then has to fail with a
  // store failure and leave the revision where it was, instead of adding the item anew.
  ASSERT_TRUE(memories->remove(item.id));
  const int revision = session->memoryRevision();
  const auto gone = history->save(*saved);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ItemHistory::Failure::Kind::store);
  EXPECT_EQ(session->memoryRevision(), revision);
}

}  // namespace
}  // namespace tovik::testing
