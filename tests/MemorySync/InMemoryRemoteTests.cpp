/*
 * Pins down the behaviour of InMemoryRemote, on which the sync tests rest: versions and tokens,
 * planned failures, room, damage and starting anew. The first two tests follow one remote through
 * a fixed sequence, so the numbers expected depend on each earlier step. The last runs the same
 * steps against this remote and the account's, the latter over the fake service.
 */
#include "MemorySync/InMemoryRemote.h"

#include <gtest/gtest.h>

#include "FakeMemoryService.h"
#include "MemorySync/AccountRemote.h"

using namespace tovik;
using Kind = RemoteProblem::Kind;

namespace {
// Keeps the names only, for checks in which the version does not matter.
std::set<std::string> changedNames(const RemoteChanges& c) {
  std::set<std::string> out;
  for (const auto& x : c.changed) out.insert(x.name);
  return out;
}
}  // namespace

TEST(InMemoryRemote, VersionsTokensAndConflicts) {
  InMemoryRemote remote("me");
  auto fresh = *remote.changes(std::nullopt);
  EXPECT_TRUE(fresh.changed.empty());
  EXPECT_EQ(fresh.token, "0");
  EXPECT_EQ(*remote.vault(), std::nullopt);

  EXPECT_EQ(remote.save("item-A", "a", "d", std::nullopt), "v1");
  EXPECT_EQ(remote.save("item-A", "a", "d", std::nullopt).error().kind, Kind::conflict);
  auto since0 = *remote.changes("0");
  EXPECT_EQ(since0.changed, (std::vector<RemoteChange>{{"item-A", "v1"}}));
  EXPECT_EQ(since0.token, "1");
  EXPECT_TRUE(remote.changes("1")->changed.empty());

  // A save must name the version it replaces: v1 works once, and the next line fails because v2
  // now stands.
  EXPECT_EQ(remote.save("item-A", "b", "d", std::string("v1")), "v2");
  EXPECT_EQ(remote.save("item-A", "c", "d", std::string("v1")).error().kind, Kind::conflict);
  ASSERT_TRUE(remote.remove("item-A"));
  // The deletion took version 3, so it is listed after 2 and the token moves to 3.
  auto since2 = *remote.changes("2");
  EXPECT_EQ(since2.deleted, std::vector<std::string>{"item-A"});
  EXPECT_EQ(since2.token, "3");
  EXPECT_TRUE(remote.changes(std::nullopt)->changed.empty());
  EXPECT_EQ(remote.remove("item-A").error().kind, Kind::notFound);
  EXPECT_EQ(remote.fetch("item-A").error().kind, Kind::notFound);

  // Saved again as version 4, the item counts as changed only; listing the old deletion as well
  // would contradict it.
  ASSERT_TRUE(remote.save("item-A", "again", "d", std::nullopt));
  auto back = *remote.changes("2");
  EXPECT_EQ(changedNames(back), std::set<std::string>{"item-A"});
  EXPECT_TRUE(back.deleted.empty());

  // A token must be one whole number: no text, fraction or leading space. A plus sign passes, as
  // with AccountRemote.
  for (const char* bad : {"", "x1", "1.0", " 1"}) EXPECT_EQ(remote.changes(std::string(bad)).error().kind, Kind::tokenExpired);
  EXPECT_TRUE(remote.changes("+3"));
  // The clock moves from 4 to 5 and older tokens stop working, so "4" is refused while "5" is
  // good.
  remote.expireTokens();
  EXPECT_EQ(remote.changes("4").error().kind, Kind::tokenExpired);
  EXPECT_TRUE(remote.changes("5"));
  // A token ahead of the clock is not echoed; the answer carries the clock's own value.
  EXPECT_EQ(remote.changes("99")->token, "5");
}

TEST(InMemoryRemote, PlannedFailuresRoomDamageAndStartingAnew) {
  InMemoryRemote remote(std::nullopt);
  EXPECT_EQ(remote.account().error(), RemoteProblem::unavailable("Sign in to Tovik to sync your memory."));
  // A call that fails is counted as well.
  EXPECT_EQ(remote.calls(), 1);
  remote.signIn("me");
  EXPECT_EQ(remote.account(), "me");

  // Two counted calls succeed and the third fails: account, vault, then account again.
  remote.fail(2, RemoteProblem::offline());
  EXPECT_TRUE(remote.account());
  EXPECT_TRUE(remote.vault());
  EXPECT_EQ(remote.account().error().kind, Kind::offline);
  EXPECT_TRUE(remote.keptKey());  // never counted, never fails
  remote.fail(0, std::nullopt);

  remote.limit(10);
  ASSERT_TRUE(remote.save("item-A", "12345", "d", std::nullopt));
  // Room is the sum of what is kept: 5 + 6 = 11 is over 10, while 5 + 5 = 10 below just fits.
  EXPECT_EQ(remote.save("item-B", "123456", "d", std::nullopt).error().kind, Kind::full);
  EXPECT_TRUE(remote.save("item-B", "12345", "d", std::nullopt));
  remote.limit(std::nullopt);

  remote.damage("item-A");
  auto damaged = *remote.fetch("item-A");
  // Damage adds one NUL byte, so both the length and the digest no longer fit.
  EXPECT_EQ(damaged.data, std::string("12345") + '\0');

  ASSERT_TRUE(remote.setVault({"V", "check"}));
  ASSERT_TRUE(remote.setVault({"V", "check"}));
  EXPECT_EQ(remote.setVault({"V", "other"}).error().kind, Kind::conflict);
  ASSERT_TRUE(remote.keepKey("CODE"));
  // Taken before starting anew, to show that a token of the old memory is refused afterwards and
  // not read as a place in the new one.
  auto token = remote.changes(std::nullopt)->token;
  ASSERT_TRUE(remote.startNewMemory());
  EXPECT_TRUE(remote.names().empty());
  EXPECT_EQ(*remote.vault(), std::nullopt);
  EXPECT_EQ(*remote.keptKey(), std::nullopt);
  EXPECT_EQ(remote.changes(token).error().kind, Kind::tokenExpired);
  EXPECT_EQ(remote.account(), "me");
}

// The account's remote and the in-memory one every sync test stands it in for keep, forget and
// start anew the same way, so what those tests show holds for the account.
TEST(MemoryRemote, BothRemotesKeepForgetAndStartAnewAlike) {
  test::FakeMemoryService service;
  AccountRemote account(
      service.url(), "pub-key", [] { return std::optional<std::string>("user-1"); },
      [] { return std::optional<std::string>("tok"); }, std::make_shared<AccountWeb>());
  InMemoryRemote inMemory("user-1");
  // Called through the base class, so both remotes go through exactly the same steps.
  for (MemoryRemote* remote : std::initializer_list<MemoryRemote*>{&account, &inMemory}) {
    SCOPED_TRACE(remote == &account ? "account" : "in memory");
    EXPECT_EQ(*remote->keptKey(), std::nullopt);
    ASSERT_TRUE(remote->keepKey("CODE-1"));
    ASSERT_TRUE(remote->keepKey("CODE-2"));  // a later key replaces the one kept
    EXPECT_EQ(*remote->keptKey(), "CODE-2");
    ASSERT_TRUE(remote->forgetKey());
    EXPECT_EQ(*remote->keptKey(), std::nullopt);
    ASSERT_TRUE(remote->forgetKey());  // nothing kept: forgetting again is fine

    ASSERT_TRUE(remote->setVault({"V", "check"}));
    ASSERT_TRUE(remote->keepKey("CODE-3"));
    // The account's remote refuses a digest not in the form of a SHA-256 in hex; "ABC" would fail
    // there.
    ASSERT_TRUE(remote->save("item-A", "sealed", std::string(64, 'a'), std::nullopt));
    ASSERT_TRUE(remote->startNewMemory());
    EXPECT_EQ(*remote->vault(), std::nullopt);
    EXPECT_EQ(*remote->keptKey(), std::nullopt);
    EXPECT_TRUE(remote->changes(std::nullopt)->changed.empty());
  }
}
