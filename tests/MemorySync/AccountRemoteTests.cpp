/*
 * Drives AccountRemote over real HTTP against servers on this machine and checks both what it
 * sends and how it turns replies into values or a RemoteProblem. Most tests share a fixture whose
 * fake service answers from its own tables; a test bends it by forcing a reply, planting a row or
 * holding requests open, then reads back the requests it recorded. Two tests put whole sync
 * devices on top of the remote, so that client and syncer run together. Two others bring their own
 * servers, which flood or page on and on, to check the bounds on one reply and on one listing.
 */
#include "MemorySync/AccountRemote.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeMemoryService.h"
#include "SyncDevice.h"
#include "support/Flood.h"

using namespace tovik;
using Kind = RemoteProblem::Kind;
using test::FakeMemoryService;

namespace {

// Sixty-four hex digits, the length of a SHA-256 in hex, for rows that need a digest but have no
// matching bytes stored.
const std::string kDigest(64, 'a');

struct RemoteFixture : ::testing::Test {
  FakeMemoryService service;
  std::optional<std::string> user = "user-1";
  std::optional<std::string> token = "tok";
  // The callbacks read user and token through this, so a test can sign out or become another user
  // after the remote is made. It stands after service because its initializer calls service.url(),
  // and members are initialized in the order they are declared.
  std::shared_ptr<AccountRemote> remote = std::make_shared<AccountRemote>(
      service.url(), "pub-key", [this] { return user; }, [this] { return token; }, std::make_shared<AccountWeb>());
};

}  // namespace

TEST_F(RemoteFixture, SignedOutSendsNothing) {
  user.reset();
  token.reset();
  auto signIn = RemoteProblem::unavailable("Sign in to Tovik to sync your memory.");
  EXPECT_EQ(remote->account().error(), signIn);
  EXPECT_EQ(remote->vault().error(), signIn);
  EXPECT_EQ(remote->changes(std::nullopt).error(), signIn);
  EXPECT_EQ(remote->fetch("item-A").error(), signIn);
  EXPECT_EQ(remote->keptKey().error(), signIn);
  // The errors alone would not show this: without a user the calls must end before anything
  // reaches the network.
  EXPECT_TRUE(service.requests().empty());
}

// Pins which part of a reply decides the problem. Status 429 wins over its text, and 30 is the
// wait for a reply that names none. A 409 needs the word "conflict", so "duplicate" stays a plain
// failure. A 400 is told apart by its text, where "conflict" goes before "full". A 404 counts as
// not found only if the body says so; an empty one is a failure.
TEST_F(RemoteFixture, RefusalsMapToProblems) {
  struct Row {
    int status;
    const char* body;
    RemoteProblem problem;
  } rows[] = {
      {401, "", RemoteProblem::unavailable("Sign in to Tovik to sync your memory.")},
      {403, "", RemoteProblem::unavailable("Sign in to Tovik to sync your memory.")},
      {404, R"({"message":"Object not found"})", RemoteProblem::notFound()},
      {404, "", RemoteProblem::failed("The account refused that (404).")},
      {413, "", RemoteProblem::full()},
      {429, "not found conflict", RemoteProblem::slowDown(30)},
      {409, "a conflict", RemoteProblem::conflict()},
      {409, "duplicate", RemoteProblem::failed("The account refused that (409).")},
      {400, R"({"m":"conflict","x":"full"})", RemoteProblem::conflict()},
      {400, R"({"status":"full"})", RemoteProblem::full()},
      {400, "P0001 memory full", RemoteProblem::full()},
      {400, "P0001 other", RemoteProblem::failed("The account refused that (400).")},
      {400, "object not found", RemoteProblem::notFound()},
      {500, "boom", RemoteProblem::failed("The account refused that (500).")},
  };
  for (const auto& row : rows) {
    // The same address part is forced each time, so each row replaces the reply of the one before.
    service.force("memory_keys", row.status, row.body);
    EXPECT_EQ(remote->keptKey().error(), row.problem) << row.status << " " << row.body;
  }
}

TEST_F(RemoteFixture, ADeleteThatMeetsAWrongAddressIsNotTakenAsGone) {
  // An empty 404 says nothing about the object, and PGRST202 is PostgREST's code for a procedure
  // it cannot find. Read as notFound, either would let the caller believe the object gone while it
  // still stands.
  service.force("rpc/memory_delete", 404, "");
  EXPECT_EQ(remote->remove("item-A").error().kind, Kind::failed);
  service.force("rpc/memory_delete", 404, R"({"code":"PGRST202","message":"Could not find the function"})");
  EXPECT_EQ(remote->remove("item-A").error().kind, Kind::failed);
}

TEST_F(RemoteFixture, CardsAreReadStrictly) {
  // The outer value is the success of the call, the inner one the card: an account without a card
  // is no error.
  EXPECT_EQ(*remote->vault(), std::nullopt);
  // The length is given because the bytes start with a NUL, where a plain C string would end. NUL
  // and 0xFF show that the check comes through JSON unharmed, though it is not text.
  ASSERT_TRUE(remote->setVault({"V1", std::string("\x00\x01\xFF", 3)}));
  EXPECT_EQ(**remote->vault(), (RemoteVault{"V1", std::string("\x00\x01\xFF", 3)}));
  size_t posts = service.count("POST", "memory_vaults");
  ASSERT_TRUE(remote->setVault({"V1", std::string("\x00\x01\xFF", 3)}));  // the same card: no POST
  EXPECT_EQ(service.count("POST", "memory_vaults"), posts);
  // The fake answers a second POST with "duplicate key value", which the general mapping calls a
  // failure; a different card must still come out as a conflict.
  EXPECT_EQ(remote->setVault({"V1", "other"}).error().kind, Kind::conflict);
  // No base64 alphabet has a "$": the card must be refused whole, not decoded as far as it goes.
  service.setCardRow(JSONValue::object({{"vault_id", "V1"}, {"check", "AAE$"}}));
  EXPECT_EQ(remote->vault().error(), RemoteProblem::failed("The account's memory could not be read."));
}

TEST_F(RemoteFixture, ObjectsSaveFetchAndDelete) {
  std::string bytes = "sealed bytes";
  std::string digest = MemorySyncer::sha256(bytes);
  auto v1 = remote->save("item-A", bytes, digest, std::nullopt);
  ASSERT_TRUE(v1);
  auto fetched = *remote->fetch("item-A");
  EXPECT_EQ(fetched, (RemoteFetched{bytes, digest, *v1}));
  // No version to replace means "only if there is none yet", so a second such save must not
  // overwrite the first.
  EXPECT_EQ(remote->save("item-A", "x", MemorySyncer::sha256("x"), std::nullopt).error().kind, Kind::conflict);

  // A new digest replaces the old bytes, which are removed from storage.
  auto v2 = remote->save("item-A", "newer", MemorySyncer::sha256("newer"), *v1);
  ASSERT_TRUE(v2);
  // The digest is part of the storage address, so the new bytes lie beside the old ones and do not
  // overwrite them; save has to delete the old file itself.
  EXPECT_EQ(service.count("DELETE", "item-A-" + digest), 1u);

  EXPECT_EQ(remote->save("item-A", "y", "ABC", *v2).error(), RemoteProblem::failed("Not a file of a memory."));
  size_t uploads = service.count("POST", "storage/");
  // "v2" is the form InMemoryRemote gives its versions. Here they are whole numbers, so it can
  // match no row.
  EXPECT_EQ(remote->save("item-A", "y", MemorySyncer::sha256("y"), std::string("v2")).error().kind, Kind::conflict);
  EXPECT_EQ(service.count("POST", "storage/"), uploads + 1);  // uploaded, then refused before memory_put
  EXPECT_EQ(remote->fetch("other-A").error().kind, Kind::notFound);
  EXPECT_EQ(remote->fetch("item-").error().kind, Kind::notFound);

  ASSERT_TRUE(remote->remove("item-A"));
  EXPECT_EQ(remote->fetch("item-A").error().kind, Kind::notFound);
  ASSERT_TRUE(remote->remove("item-A"));  // null reply: nothing to clean

  // The fake pads its normal reply with spaces and a newline, which save accepts. A number in
  // quotes is not taken as a version, and without a version the caller could not say what its next
  // save replaces.
  service.force("rpc/memory_put", 200, "\"42\"");
  EXPECT_EQ(remote->save("item-B", "z", MemorySyncer::sha256("z"), std::nullopt).error(),
            RemoteProblem::failed("The account did not say what it saved."));
}

TEST_F(RemoteFixture, ChangesPageThroughThousandsAndStopOnAStuckPage) {
  // Every tenth row is deleted: of 2000 rows 200 are deletions and 1800 are live.
  for (int i = 1; i <= 2000; ++i) service.addRow({"item-" + std::to_string(i), i, i % 10 == 0, kDigest});
  auto all = *remote->changes(std::nullopt);
  EXPECT_EQ(all.changed.size(), 1800u);
  // A listing from the start leaves deletions out; they matter only to a caller who already holds
  // a token.
  EXPECT_TRUE(all.deleted.empty());
  EXPECT_EQ(all.token, "2000");
  EXPECT_EQ(service.count("GET", "memory_objects?select=name"), 3u);  // two full pages, then an empty one
  // Versions 1991 to 2000 follow: nine live rows and the deleted item-2000. A leading plus sign is
  // accepted, as by InMemoryRemote.
  auto since = *remote->changes("+1990");
  EXPECT_EQ(since.deleted, std::vector<std::string>{"item-2000"});
  EXPECT_EQ(since.changed.size(), 9u);
  EXPECT_EQ(remote->changes("").error().kind, Kind::tokenExpired);
  EXPECT_EQ(remote->changes("7a").error().kind, Kind::tokenExpired);
  // With nothing newer the caller gets its own token back, so it does not lose its place.
  EXPECT_EQ(remote->changes("2000")->token, "2000");

  // A full page whose rows carry no usable version would be asked for forever.
  std::string stuck = "[";
  for (int i = 0; i < 1000; ++i) stuck += std::string(i ? "," : "") + R"({"name":"item-x","version":"1"})";
  service.force("memory_objects?select=name", 200, stuck + "]");
  EXPECT_EQ(remote->changes(std::nullopt).error().kind, Kind::failed);
}

TEST_F(RemoteFixture, AUserIdGoesIntoAnAddressOnlyEncoded) {
  // Slash, question mark and equals sign have to travel as %2F, %3F and %3D. Unencoded, this id
  // would lead out of the user's folder and begin a query.
  user = "../other?x=1";
  ASSERT_TRUE(remote->save("item-A", "b", MemorySyncer::sha256("b"), std::nullopt));
  ASSERT_TRUE(remote->forgetKey());
  for (const auto& r : service.requests()) EXPECT_EQ(r.target.find("../"), std::string::npos) << r.target;
  EXPECT_EQ(service.count("POST", "memory/..%2Fother%3Fx%3D1/items/item-A-"), 1u);
}

TEST_F(RemoteFixture, KeysAndStartingAnew) {
  EXPECT_EQ(*remote->keptKey(), std::nullopt);
  ASSERT_TRUE(remote->keepKey("CODE-1"));
  // The fake overwrites any key it holds, so this header alone shows that the table is asked to
  // merge a second key instead of refusing it. It reads the last request, so it must follow
  // keepKey directly.
  EXPECT_EQ(service.requests().back().header("prefer"), "resolution=merge-duplicates");
  EXPECT_EQ(*remote->keptKey(), "CODE-1");
  ASSERT_TRUE(remote->forgetKey());
  EXPECT_EQ(*remote->keptKey(), std::nullopt);
  ASSERT_TRUE(remote->startNewMemory());
}

TEST_F(RemoteFixture, TwoDevicesSyncThroughTheService) {
  MemoryKey key;
  test::SyncDevice a(key, remote), b(key, remote);
  a.add("note from a");
  b.add("note from b");
  // In the first round a syncs before b has sent anything, so a gets b's note only in the second.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
  }
  EXPECT_EQ(a.texts(), (std::vector<std::string>{"note from a", "note from b"}));
  EXPECT_EQ(b.texts(), a.texts());
}

// A service that stops answering half way through a pass: stopping the pass ends the request it
// waits on, so whoever stops it is not held for the request's minutes.
TEST_F(RemoteFixture, StoppingAPassEndsTheRequestInFlight) {
  MemoryKey key;
  test::SyncDevice a(key, remote), b(key, remote);
  a.add("note from a");
  ASSERT_TRUE(a.sync());
  // Held only now, after a's upload has gone through, so that the request caught is b's fetch of
  // the object.
  service.hold("storage/");
  // Written by the pass thread and read only after its join, which is what makes the unlocked
  // access sound.
  std::optional<std::expected<MemorySyncer::Report, MemorySyncer::Problem>> outcome;
  std::jthread pass([&] { outcome = b.syncer->pass(false, false); });
  ASSERT_TRUE(service.waitForAHeldRequest());

  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  // The stop runs on a thread of its own, so a stop that blocks shows up as a wait that times out
  // and not as a test that hangs.
  std::jthread stopper([&] {
    b.syncer->stop();
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; }))
        << "the stop waited on the held request";
  }
  // Frees the handler, and with it a pass or stop that did wait on the request, so that the joins
  // can end.
  service.release();
  pass.join();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind, MemorySyncer::Problem::Kind::stopped);
  // The fetch was cut off, so nothing of the object may have reached b's folder.
  EXPECT_TRUE(b.texts().empty());
}

namespace {

// A memory service that floods: the table of changes, and the bytes of one object whose live
// row it states.
struct FloodingService {
  test::Flood table{96u << 20};
  test::Flood object{96u << 20};
  // A fetch asks for the live row first and for the bytes after it, so the row must be answered
  // properly for the flood to be reached. The server is declared last and so destroyed first,
  // before the floods its handler uses.
  test::TestHTTPServer server{[this](const test::HTTPRequest& r, test::HTTPResponder& w) {
    if (r.target.find("select=sha256") != std::string::npos)
      return w.respondJSON(200, R"([{"sha256":")" + kDigest + R"(","version":3}])");
    if (r.target.find("/storage/") != std::string::npos) return object.serve(w);
    table.serve(w, 200, {{"Content-Type", "application/json"}});
  }};
};

}  // namespace

// Replies that never end are read only up to their bound: the table to the reply bound, an
// object to the largest object the memory keeps; the call fails as offline.
TEST(AccountRemoteBounds, EndlessRepliesAreCutOff) {
  using namespace std::chrono_literals;
  FloodingService service;
  AccountRemote remote(service.server.url(), "k", [] { return std::string("u"); }, [] { return std::string("t"); },
                       std::make_shared<AccountWeb>());
  EXPECT_EQ(remote.changes(std::nullopt).error().kind, Kind::offline);
  EXPECT_EQ(remote.fetch("item-A").error().kind, Kind::offline);
  for (auto [flood, bound] : {std::pair{&service.table, AccountRemote::kMostReplyBytes},
                              std::pair{&service.object, AccountRemote::kMostObjectBytes}}) {
    ASSERT_TRUE(flood->waitUntilOver(60s));
    EXPECT_TRUE(flood->clientLeft());
    // The server may have handed over more than the client read, since socket buffers lie between
    // them; 16 MiB is the slack for that.
    EXPECT_LT(flood->sent(), bound + (16u << 20));
  }
}

// An account whose pages of changes never run out: one listing stops at its page bound and
// fails, rather than gathering without end or handing on a partial list.
TEST(AccountRemoteBounds, AListingReadsABoundedNumberOfPages) {
  const AccountRemote::Options options{.mostPages = 4};
  // Counted on the server's side and read by the test, hence atomic.
  std::atomic<int> pages = 0;
  test::TestHTTPServer server([&](const test::HTTPRequest& r, test::HTTPResponder& w) {
    // A service with no end would go on for ever; this one ends a little past the bound.
    if (++pages > options.mostPages + 3) return w.respondJSON(200, "[]");
    // Each page starts after the version asked for: the first holds 1 to kPage, the next begins at
    // kPage + 1. The pages are all full and move forward, so neither a short nor a stuck page ends
    // the listing, only the bound.
    const std::string from = "version=gt.";
    int64_t after = std::stoll(r.target.substr(r.target.find(from) + from.size()));
    std::string body = "[";
    for (int i = 1; i <= AccountRemote::kPage; ++i) {
      body += (i > 1 ? "," : "");
      body += R"({"name":"item-)" + std::to_string(after + i) + R"(","version":)" + std::to_string(after + i) + "}";
    }
    w.respondJSON(200, body + "]");
  });
  AccountRemote remote(server.url(), "k", [] { return std::string("u"); }, [] { return std::string("t"); },
                       std::make_shared<AccountWeb>(), options);
  auto listed = remote.changes(std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, Kind::failed);
  // Exactly four requests: the bound is checked before a fifth page is asked for.
  EXPECT_EQ(pages, options.mostPages);
}

TEST_F(RemoteFixture, VersionsBeyondSixtyFourBitsAreSkipped) {
  // An int64_t ends near 9.2e18 either way, and converting a double beyond that is undefined in
  // C++. Such rows are passed over without failing the listing, and the token comes from item-c,
  // the one usable version.
  service.force("memory_objects?select=name", 200,
                R"([{"name":"item-a","version":1e300},{"name":"item-b","version":-1e19},{"name":"item-c","version":5}])");
  auto listed = remote->changes(std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->changed.size(), 1u);
  EXPECT_EQ(listed->changed[0].name, "item-c");
  EXPECT_EQ(listed->token, "5");
}
