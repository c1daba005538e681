// The keys a factory reset removes: the mark that keeps them due, read with its bounds; the
// removal that gives up at its limit and lands later; the next start's readers, who never see
// a key of the reset's while it is due; and what the sheet says of keys that are left.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "ShellFixture.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/ResetKeys.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;
using Batch = ResetKeys::Batch;

// A keyring of named items per service that answers only while `answering`; otherwise each call
// waits until it does, or fails as unanswered at once when `failFast`.
class Keyring : public std::enable_shared_from_this<Keyring> {
 public:
  // Takes the lock because a removal on another thread may be walking the set at the same moment.
  // Putting the same pair twice leaves one item.
  void put(const std::string& service, const std::string& name) {
    std::lock_guard lock(m_lock);
    m_items.insert({service, name});
  }
  bool holds(const std::string& service, const std::string& name) {
    std::lock_guard lock(m_lock);
    return m_items.contains({service, name});
  }
  // The flag changes under the lock that a waiting call holds while testing it, so no wake-up is
  // lost between its test and its sleep. The notify comes once the inner scope has let the lock
  // go, and it wakes all waiters because more than one call may be parked.
  void answer(bool answering) {
    {
      std::lock_guard lock(m_lock);
      m_answering = answering;
    }
    m_changed.notify_all();
  }
  // Read under the lock in reached() but set without it, so set it before a removal can be running
  // on another thread.
  bool failFast = false;

  // Owned by the removal's threads, which may outlive the test's wait.
  ResetKeys::Keyring keyring() {
    // shared_from_this() needs an object already owned by a shared_ptr, hence make_shared in the
    // tests; on a plain local it would throw std::bad_weak_ptr. The two functions hold a share
    // each, so either can be copied out and used alone.
    return {
        .list = [self = shared_from_this()](
                    const std::string& service) -> std::expected<std::vector<std::string>, KeychainError> {
          auto* const that = self.get();
          std::unique_lock lock(that->m_lock);
          // The lock is held again once reached() returns, so the names are gathered with no put()
          // or removal in between. The error stays distinct from an empty list, which means the
          // service has no items.
          if (!that->reached(lock)) return std::unexpected(KeychainError::unanswered());
          std::vector<std::string> names;
          for (const auto& [s, n] : that->m_items) {
            if (s == service) names.push_back(n);
          }
          return names;
        },
        .remove = [self = shared_from_this()](const std::string& service,
                                              const std::string& name) -> std::expected<void, KeychainError> {
          std::unique_lock lock(self->m_lock);
          if (!self->reached(lock)) return std::unexpected(KeychainError::unanswered());
          // Erasing an item that is not there is no error, so a removal tried again over names
          // already gone still succeeds.
          self->m_items.erase({service, name});
          return {};
        },
    };
  }

 private:
  // Expects the lock held and returns with it held, though the wait lets it go meanwhile so that
  // answer() can get in. With failFast it gives the current flag at once. Without it the wait has
  // no limit and the result is true, so a test that parks a call must later call answer(true) or
  // that thread stays blocked.
  bool reached(std::unique_lock<std::mutex>& lock) {
    if (failFast) return m_answering;
    m_changed.wait(lock, [&] { return m_answering; });
    return true;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_answering = true;
  std::set<std::pair<std::string, std::string>> m_items;
};

// The ShellTest base is built before these members, so root is already set when the mark's path is
// formed from it.
class ResetKeysTest : public ShellTest {
 protected:
  const fs::path mark = root / "reset-keys-due.json";
  const std::vector<Batch> fallback = {{"com.tovik.app", "@fallback"}};
};

TEST_F(ResetKeysTest, TheMarkIsReadWithItsBounds) {
  // An absent mark gives nullopt, while one that is present but unusable gives the fallback; the
  // rest of the test depends on telling these two apart.
  EXPECT_EQ(ResetKeys::marked(mark, fallback), std::nullopt) << "no mark, nothing due";

  // The second batch has an empty ending, which is valid and must survive the round trip: it
  // covers all names of its service. An empty service, among the damaged marks below, is not
  // valid.
  const std::vector<Batch> written = {{"com.tovik.app", "@u1"}, {"com.crestwarden.app", ""}};
  ASSERT_TRUE(ResetKeys::mark(mark, written));
  EXPECT_EQ(ResetKeys::marked(mark, fallback), written);

  // Each damaged mark stands for the reset of the data home the start opens.
  const std::string many = [] {
    // Builds nine well-formed batches, with a comma before each but the first, so that their
    // number is the only thing wrong with the list.
    std::string list;
    for (int i = 0; i < 9; ++i) list += std::string(i ? "," : "") + R"({"service":"s","endingIn":"@u"})";
    return R"({"keys":[)" + list + "]}";
  }();
  // Each text breaks one rule. The first is a valid list followed by 5000 spaces, which JSON
  // allows, so its size alone must rule it out; the overlong ending likewise sits in otherwise
  // correct JSON.
  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"too big", R"({"keys":[{"service":"com.tovik.app","endingIn":"@u1"}]})" + std::string(5000, ' ')},
      {"not JSON", "{\"keys\": [{\"serv"},
      {"no list", R"({"keys":"all"})"},
      {"an empty list", R"({"keys":[]})"},
      {"a service that is no text", R"({"keys":[{"service":7,"endingIn":""}]})"},
      {"no ending", R"({"keys":[{"service":"com.tovik.app"}]})"},
      {"an empty service", R"({"keys":[{"service":"","endingIn":""}]})"},
      {"an overlong ending", R"({"keys":[{"service":"com.tovik.app","endingIn":")" + std::string(300, 'x') + "\"}]}"},
      {"too many batches", many},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    write(mark, c.text);
    EXPECT_EQ(ResetKeys::marked(mark, fallback), fallback);
  }
  // Something else in its place: a folder, and a pipe that must not hold the read.
  fs::remove(mark);
  fs::create_directories(mark);
  EXPECT_EQ(ResetKeys::marked(mark, fallback), fallback) << "a folder";
  fs::remove(mark);
  // A plain blocking open of a pipe for reading waits until someone opens it for writing, and no
  // one does here, so a read that did not guard against it would hang the test.
  ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
  EXPECT_EQ(ResetKeys::marked(mark, fallback), fallback) << "a pipe";
  // Unmarking has to work on whatever stands at the path, here still the pipe, or a damaged mark
  // would come back at each start.
  EXPECT_TRUE(ResetKeys::unmark(mark));
  EXPECT_FALSE(exists(mark));
}

TEST_F(ResetKeysTest, ARemovalRemovesWhatItCoversAndNamesWhatIsLeft) {
  auto keys = std::make_shared<Keyring>();
  keys->put("com.tovik.app", "memory-key@u1");
  keys->put("com.tovik.app", "openai-api-key@u1");
  keys->put("com.tovik.app", "memory-key@u2");
  keys->put("com.tovik.app", "account-session");
  // A batch is a service and the ending its names must have: "@u1" takes memory-key@u1 and
  // openai-api-key@u1, but neither memory-key@u2 nor account-session, which has no ending of that
  // kind.
  const auto outcome = ResetKeys::removeNow(keys->keyring(), {{"com.tovik.app", "@u1"}});
  EXPECT_TRUE(outcome.removed);
  EXPECT_FALSE(keys->holds("com.tovik.app", "memory-key@u1"));
  EXPECT_FALSE(keys->holds("com.tovik.app", "openai-api-key@u1"));
  EXPECT_TRUE(keys->holds("com.tovik.app", "memory-key@u2")) << "another user's key went";
  EXPECT_TRUE(keys->holds("com.tovik.app", "account-session"));

  // A keyring that cannot be listed is not one without keys.
  keys->failFast = true;
  // failFast matters here: removeNow has no limit of its own to pass, so a parked list call would
  // block the test for good.
  keys->answer(false);
  const auto unanswered = ResetKeys::removeNow(keys->keyring(), {{"com.tovik.app", ""}});
  EXPECT_FALSE(unanswered.removed);
  ASSERT_TRUE(unanswered.error);
  EXPECT_TRUE(unanswered.error->isUnanswered());
}

// The reset does not wait for a keyring that does not answer longer than its limit; the
// removal still under way lands once the keyring answers, and says so.
TEST_F(ResetKeysTest, ARemovalGivesUpAtItsLimitAndLandsWhenTheKeyringAnswers) {
  // failFast stays off, so the removal really parks inside the list call and the 200 ms limit is
  // what ends the wait.
  auto keys = std::make_shared<Keyring>();
  keys->put("com.tovik.app", "memory-key");
  keys->answer(false);
  // Atomic because the removal's thread sets it while the test polls it.
  std::atomic<bool> landed = false;
  const auto outcome = ResetKeys::removeWithin(keys->keyring(), {{"com.tovik.app", ""}}, std::chrono::milliseconds(200),
                                               {}, [&] { landed = true; });
  EXPECT_FALSE(outcome.removed);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->isUnanswered());
  EXPECT_TRUE(keys->holds("com.tovik.app", "memory-key"));

  keys->answer(true);
  // Polls for up to about 5 s, 500 rounds of 10 ms. The key is checked right after, so the
  // callback must come after the deletion and not before it.
  for (int i = 0; i < 500 && !landed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(landed);
  EXPECT_FALSE(keys->holds("com.tovik.app", "memory-key"));

  // A stop (quitting) ends the wait before the limit too.
  keys->put("com.tovik.app", "memory-key");
  keys->answer(false);
  std::stop_source quit;
  // The stop is requested before the call, so a wait that ignored the token would sit out the full
  // hour.
  quit.request_stop();
  EXPECT_FALSE(ResetKeys::removeWithin(keys->keyring(), {{"com.tovik.app", ""}}, std::chrono::hours(1),
                                       quit.get_token())
                   .removed);
  // Frees the thread still parked in the second removal; it keeps the keyring alive through its
  // own share.
  keys->answer(true);
}

// The next start: while the reset's keys are due no reader gets one (nor writes one the
// removal would take); other names pass; once the keyring answers the removal lands, the mark
// goes and the readers find nothing kept.
TEST_F(ResetKeysTest, TheNextStartReadsNoKeyOfTheResetsWhileItsRemovalIsDue) {
  auto keys = std::make_shared<Keyring>();
  // Each attempt fails at once instead of parking, so the removal is retried at the 20 ms interval
  // until the keyring answers.
  keys->failFast = true;
  keys->put("com.tovik.app", "memory-key@u1");
  // Two stores stand for one keyring: the removal works on keys, while readers go to stored. The
  // account-session entry has no "@u1" ending and shows that other names pass.
  auto stored = std::make_shared<InMemorySecretStore>();
  ASSERT_TRUE(stored->setSecret("the erased memory's key", "memory-key@u1"));
  ASSERT_TRUE(stored->setSecret("session", "account-session"));
  keys->answer(false);
  ASSERT_TRUE(ResetKeys::mark(mark, {{"com.tovik.app", "@u1"}}));

  ResetKeys reset;
  // Declared after reset so that it is destroyed first: the jthread asks its work to stop and
  // joins while the ResetKeys object still exists.
  std::jthread worker;
  // The readers' deadline is the present moment, so a reader of a due key is refused without a
  // wait. The last argument lets the test choose the thread that the work runs on.
  reset.start(
      ResetKeys::Due{
          .mark = mark,
          .fallback = fallback,
          .keyring = {.list = keys->keyring().list,
                      .remove =
                          [keys, stored](const std::string& service, const std::string& name) {
                            // Mirrors a successful removal into the readers' store, where setting
                            // nullopt deletes the name. After a failed one the secret stays there,
                            // so an early read would expose it.
                            auto gone = keys->keyring().remove(service, name);
                            if (gone) (void)stored->setSecret(std::nullopt, name);
                            return gone;
                          }},
          .readersDeadline = ResetKeys::Clock::now(),
          .every = std::chrono::milliseconds(20),
      },
      [&](std::function<void(std::stop_token)> work) { worker = std::jthread(std::move(work)); });
  auto reader = reset.awaited("com.tovik.app", stored);
  EXPECT_TRUE(reset.isDue());
  const auto read = reader->secret("memory-key@u1");
  ASSERT_FALSE(read) << "a key of the reset's was read while its removal was due: " << read->value_or("none");
  EXPECT_TRUE(read.error().isUnanswered());
  EXPECT_FALSE(reader->setSecret("a new key", "memory-key@u1")) << "a new key would go with the removal";
  EXPECT_EQ(reader->secret("account-session").value_or(std::nullopt), "session") << "another name waited";
  // The result has two layers: an error means refused, an empty optional means nothing stored.
  // value_or("held") turns a refusal into text, so the comparison with nullopt holds just when the
  // read went through and found nothing. The name ends in "@u1", but the batch names another
  // service.
  EXPECT_EQ(reset.awaited("com.crestwarden.app", stored)->secret("x@u1").value_or("held"), std::nullopt)
      << "another service waited";
  EXPECT_TRUE(exists(mark)) << "the mark went before the removal landed";

  keys->answer(true);
  // The mark is checked straight after this loop, so it must be gone by the time isDue() turns
  // false.
  for (int i = 0; i < 500 && reset.isDue(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(reset.isDue());
  EXPECT_FALSE(exists(mark));
  EXPECT_EQ(reader->secret("memory-key@u1").value_or("unread"), std::nullopt);
  EXPECT_TRUE(reader->setSecret("a new key", "memory-key@u1"));
}

TEST_F(ResetKeysTest, NoMarkNothingDueAndADamagedOneRemovesTheFallback) {
  auto keys = std::make_shared<Keyring>();
  keys->put("com.tovik.app", "memory-key@fallback");
  keys->put("com.tovik.app", "memory-key@other");
  {
    // With no mark the launcher must not even be called, so an ordinary start gets no thread for
    // this.
    ResetKeys reset;
    bool ran = false;
    reset.start(ResetKeys::Due{.mark = mark, .fallback = fallback, .keyring = keys->keyring()},
                [&](auto) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(reset.isDue());
  }
  write(mark, "\x01\x02 not a mark");
  ResetKeys reset;
  std::jthread worker;
  reset.start(ResetKeys::Due{.mark = mark, .fallback = fallback, .keyring = keys->keyring()},
              [&](std::function<void(std::stop_token)> work) { worker = std::jthread(std::move(work)); });
  // The keyring answers from the outset, so the work ends by itself and the join needs no stop.
  // After it the results can be checked without polling.
  worker.join();
  EXPECT_FALSE(keys->holds("com.tovik.app", "memory-key@fallback"));
  EXPECT_TRUE(keys->holds("com.tovik.app", "memory-key@other"));
  EXPECT_FALSE(exists(mark));
}

// The reset of the running app: the mark is on disk before the keyring is first asked, an
// earlier reset's keys still due stay on it, and it goes once a removal lands.
TEST_F(ResetKeysTest, TheResetMarksItsKeysBeforeAskingAndUnmarksOnceTheyAreGone) {
  // The current user gives the ending of the new batch, "@U". The fixture puts the former value
  // back.
  AppPaths::user = "U";
  const fs::path due = AppPaths::resetKeysDue();
  ASSERT_TRUE(ResetKeys::mark(due, {{"com.tovik.app", "@old"}}));
  auto keys = std::make_shared<Keyring>();
  keys->failFast = true;
  keys->put("com.tovik.app", "memory-key@U");
  keys->put("com.tovik.app", "memory-key@old");
  keys->put("com.tovik.app", "memory-key@other");
  ResetKeys::Keyring keyring = keys->keyring();
  bool markedFirst = true;
  // Looks at the mark each time the keyring is listed and expects two batches, "@old" and "@U". An
  // absent mark and an unreadable one both count as size 0 here, since the fallback is empty. Once
  // false, the flag stays false.
  keyring.list = [list = keyring.list, due, &markedFirst](const std::string& service) {
    markedFirst = markedFirst && ResetKeys::marked(due, {}).value_or(std::vector<Batch>{}).size() == 2;
    return list(service);
  };
  auto outcome = std::make_shared<ResetKeys::Outcome>();
  const FactoryReset reset =
      FactoryReset::installed(std::nullopt, std::make_shared<Preferences>(root / "Preferences.json"), keyring, outcome);

  keys->answer(false);
  EXPECT_FALSE(reset.forgetKeys({}));
  EXPECT_TRUE(markedFirst) << "the keyring was asked before the mark was written";
  // The order counts in this comparison: the earlier reset's batch comes first and the new one is
  // added after it.
  EXPECT_EQ(ResetKeys::marked(due, {}), (std::vector<Batch>{{"com.tovik.app", "@old"}, {"com.tovik.app", "@U"}}));
  ASSERT_TRUE(outcome->error);
  EXPECT_TRUE(outcome->error->isUnanswered());

  keys->answer(true);
  // The second call covers both batches, so the earlier reset's key goes along with the present
  // user's.
  EXPECT_TRUE(reset.forgetKeys({}));
  EXPECT_TRUE(outcome->removed);
  EXPECT_FALSE(exists(due));
  EXPECT_FALSE(keys->holds("com.tovik.app", "memory-key@U"));
  EXPECT_FALSE(keys->holds("com.tovik.app", "memory-key@old"));
  EXPECT_TRUE(keys->holds("com.tovik.app", "memory-key@other"));
}

TEST(ResetKeysWords, TheSheetNamesTheKeysLeftAndWhy) {
  // Names the run had seen before the reset; they are used when the outcome itself lists none.
  const FactoryReset::KeyNames known = {{"com.tovik.app", "memory-key@u1"}, {"com.tovik.app", "openai-api-key@u1"}};
  ResetKeys::Outcome unanswered;
  unanswered.error = KeychainError::unanswered();
  ResetKeys::Outcome locked;
  locked.error = KeychainError::locked();
  // Names in the outcome win over the known ones: the locked case passes both, yet its sentence
  // gives memory-key and api-key. Names are grouped by service, with a semicolon between the
  // groups.
  locked.left = {{"com.tovik.app", "memory-key"}, {"com.crestwarden.app", "api-key"}};
  const struct {
    const char* what;
    ResetKeys::Outcome outcome;
    FactoryReset::KeyNames known;
    std::string said;
  } cases[] = {
      {"unanswered, names the run knew", unanswered, known,
       "your keyring did not answer, so it still holds memory-key@u1 and openai-api-key@u1 (com.tovik.app). Tovik "
       "removes them once it answers."},
      {"locked, names a listing gave", locked, known,
       "your keyring is locked, so it still holds memory-key (com.tovik.app); api-key (com.crestwarden.app). Tovik "
       "removes them once it is unlocked."},
      {"no names known", unanswered, {},
       "your keyring did not answer, so it may still hold the keys Tovik kept there (com.tovik.app). Tovik removes "
       "them once it answers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FactoryReset::keysLeftSentence(c.outcome, c.known), c.said);
  }
  const std::string keys = FactoryReset::keysLeftSentence(unanswered, known);
  // When keys are the sole failure, their sentence follows the colon as it is. With a path as
  // well, the path takes that place and the keys get a sentence of their own, starting with a
  // capital.
  EXPECT_EQ(FactoryReset::failureSentence({FactoryReset::kKeysLeft}, keys),
            "Tovik could not erase everything: " + keys + " Tovik starts again when you close this.");
  EXPECT_EQ(FactoryReset::failureSentence({"/a/b", FactoryReset::kKeysLeft}, keys),
            "Tovik could not erase everything: /a/b. Remove those yourself. Your keyring did not answer, so it still "
            "holds memory-key@u1 and openai-api-key@u1 (com.tovik.app). Tovik removes them once it answers. Tovik "
            "starts again when you close this.");
  // The list of failures decides: with none there is no sentence, even if text about keys is
  // passed.
  EXPECT_EQ(FactoryReset::failureSentence({}, keys), std::nullopt);
}

}  // namespace
}  // namespace tovik::testing
