/*
 * Checks how data kept under a former name of the program is taken over: its folder, the paths
 * saved inside files, the preferences and the keyring secrets. Each test lays out a former and a
 * present state in a temporary folder and in-memory secret stores, runs the migration and compares
 * what is left on both sides. Data already present wins, and a marker in the preferences keeps
 * finished work from being done again. The later tests put the keyring part on a worker thread and
 * hold its listing with a promise, so that waiting readers, a stop and a passed deadline happen in
 * a set order.
 */
#include "TovikKit/shell/Migration.h"

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "AssistantCore/Attachment.h"
#include "Storage/InMemorySecretStore.h"
#include "TovikKit/shell/MigrationKeys.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and two empty secret stores, so neither the user's
// files nor a real keyring is touched.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    // The process id and the test's name keep test processes running side by side out of each
    // other's folders.
    root = fs::temp_directory_path() / ("migration-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run that ended early may have left under the same name.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~MigrationTest() override { fs::remove_all(root); }

  fs::path support() const { return root / "Tovik"; }
  // Lies beside support() and is not passed to run(): the migration works out the former folder
  // itself.
  fs::path former() const { return root / "Crestwarden"; }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Runs the whole migration on the calling thread. The listing names the same two keys whatever
  // formerKeys holds, so a listed name may have no secret behind it, as in the tests that store
  // none.
  void run(Preferences& preferences, const std::string& appID = Migration::kPresentID) {
    Migration::run({support(), root / "home", appID}, preferences, &formerKeys,
                   [this]() -> std::optional<std::vector<std::string>> {
                     // Counted before the failure is decided, so failed attempts are included.
                     ++listings;
                     if (listingFails) return std::nullopt;
                     return std::vector<std::string>{"anthropic-api-key", "openai-key"};
                   },
                   &presentKeys);
  }

  fs::path root;
  int listings = 0;  // how often the former keyring items were listed
  bool listingFails = false;  // the keyring could not be listed (locked, absent)
  InMemorySecretStore formerKeys;
  InMemorySecretStore presentKeys;
};

TEST_F(MigrationTest, TheFormerFolderMovesWithItsSavedPathsRewritten) {
  const std::string formerPath = former().string() + "/Memory/";
  write(former() / "Conversations" / "A.json", R"({"file":")" + formerPath + R"(x.png"})");
  std::string escaped = formerPath;
  // Writes each "/" as "\/", a form JSON allows. The insertion moves the slash one place on, so
  // the search resumes two further: "/a" becomes "\/a" and goes on at index 2. Without that step
  // it would find the same slash for ever.
  for (size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
  write(former() / "Conversations" / "B.json", R"({"file":")" + escaped + R"(y.png"})");
  // Holds no path, so it has to come through unchanged.
  write(former() / "Conversations" / "C.json", R"({"plain":true})");
  // The path in "settings@" sits inside base64, where a plain text replacement would not find it;
  // the record has to be decoded, rewritten and encoded again.
  write(former() / "Preferences.json", R"({"CrestwardenPanel":"x","skin":"ocean","settings@":{"$data":")" +
                                           base64Encode(R"({"path":")" + formerPath + R"("})") + R"("}})");

  Preferences preferences(Preferences::fileIn(support()));
  run(preferences);
  ASSERT_FALSE(fs::exists(former()));
  EXPECT_EQ(read(support() / "Conversations" / "A.json"),
            R"({"file":")" + support().string() + R"(/Memory/x.png"})");
  std::string present = support().string() + "/Memory/";
  for (size_t at = 0; (at = present.find('/', at)) != std::string::npos; at += 2) present.insert(at, "\\");
  EXPECT_EQ(read(support() / "Conversations" / "B.json"), R"({"file":")" + present + R"(y.png"})");
  EXPECT_EQ(read(support() / "Conversations" / "C.json"), R"({"plain":true})");

  // Preferences: renamed keys, rewritten records; the flag is set.
  Preferences reread(Preferences::fileIn(support()));
  // Read through a fresh object, so these values come from the saved file and not from the memory
  // of the object that was migrated.
  EXPECT_EQ(reread.string("TovikPanel"), "x");
  EXPECT_EQ(reread.data("settings@"), R"({"path":")" + support().string() + R"(/Memory/"})");
  EXPECT_EQ(reread.value(Migration::kCarriedOver), JSONValue(true));
}

TEST_F(MigrationTest, PresentDataAlwaysWins) {
  write(former() / "Conversations" / "A.json", "former");
  // "skin" exists on both sides and "hotKey" only here, so one run shows both a clash and a gap
  // being filled. The two keys below are set up the same way.
  write(former() / "Preferences.json", R"({"skin":"former","hotKey":"f1"})");
  write(support() / "Conversations" / "A.json", "present");
  ASSERT_TRUE(formerKeys.setSecret("former-secret", "anthropic-api-key"));
  ASSERT_TRUE(formerKeys.setSecret("former-openai", "openai-key"));
  ASSERT_TRUE(presentKeys.setSecret("present-secret", "anthropic-api-key"));

  Preferences preferences(Preferences::fileIn(support()));
  ASSERT_TRUE(preferences.set("skin", "present"));
  run(preferences);
  // Both folders stay as they were; preferences and keys are still carried once.
  EXPECT_EQ(read(former() / "Conversations" / "A.json"), "former");
  EXPECT_EQ(read(support() / "Conversations" / "A.json"), "present");
  EXPECT_EQ(preferences.string("skin"), "present");
  EXPECT_EQ(preferences.string("hotKey"), "f1");
  EXPECT_EQ(presentKeys.secret("anthropic-api-key").value(), "present-secret");
  EXPECT_EQ(presentKeys.secret("openai-key").value(), "former-openai");
  // Secrets are copied: the former store still has its own afterwards.
  EXPECT_EQ(formerKeys.secret("openai-key").value(), "former-openai");

  // Once only: a later change of the former preferences is not carried again, and the former
  // keyring is not even listed.
  EXPECT_EQ(listings, 1);
  // "orb" is missing from the present preferences, so it is not kept out by present data winning
  // but by the carry-over having been done already.
  write(former() / "Preferences.json", R"({"orb":"former"})");
  run(preferences);
  EXPECT_FALSE(preferences.value("orb"));
  EXPECT_EQ(listings, 1);
}

TEST_F(MigrationTest, AFailedKeyListingIsTriedAgainAtTheNextLaunch) {
  ASSERT_TRUE(formerKeys.setSecret(std::string_view("sk-former"), "openai-key"));
  Preferences preferences(Preferences::fileIn(support()));
  listingFails = true;
  run(preferences);
  EXPECT_FALSE(preferences.value(Migration::kCarriedOver)) << "not marked done";
  // secret() gives a result around an optional; value_or makes a failed read and a missing secret
  // look alike, and either counts as not carried here.
  EXPECT_EQ(presentKeys.secret("openai-key").value_or(std::nullopt), std::nullopt);
  listingFails = false;
  run(preferences);
  // One failed attempt and one that worked. The third run below adds none, because the marker is
  // set by then.
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(presentKeys.secret("openai-key").value_or(std::nullopt), std::optional<std::string>("sk-former"));
  EXPECT_EQ(preferences.value(Migration::kCarriedOver), JSONValue(true));
  run(preferences);
  EXPECT_EQ(listings, 2) << "listed no more once done";
}

TEST_F(MigrationTest, TheFormerBuildItselfCarriesNoPreferencesOrKeys) {
  write(former() / "Preferences.json", R"({"skin":"former"})");
  ASSERT_TRUE(formerKeys.setSecret("k", "openai-key"));
  // Kept outside support(), so that folder's existence below cannot come from these preferences
  // being saved there.
  Preferences preferences(root / "own-prefs.json");
  run(preferences, Migration::kFormerID);
  // The folder still appears under this id; only the preferences and the keys are held back.
  EXPECT_TRUE(fs::exists(support()));
  EXPECT_FALSE(preferences.value("skin"));
  EXPECT_FALSE(preferences.value(Migration::kCarriedOver));
  EXPECT_FALSE(presentKeys.secret("openai-key").value());
  EXPECT_EQ(listings, 0);
}

// The keyring part on a worker (MigrationKeys): what it leaves behind, by how its listing ends.
struct KeysOnAWorkerRow {
  std::string name;
  bool listingFails = false;  // the keyring could not be listed (locked, absent)
  bool stopped = false;       // a reset stops it while the listing is under way
  bool carried = false;       // the former key lands, and the carry-over is marked done
};

// GoogleTest finds this through the row's namespace and prints the name where it would otherwise
// print the struct's bytes.
void PrintTo(const KeysOnAWorkerRow& row, std::ostream* out) { *out << row.name; }

class KeysOnAWorker : public MigrationTest, public ::testing::WithParamInterface<KeysOnAWorkerRow> {
 protected:
  // The carry-over on a thread of the test's; the listing waits until `answer` is set.
  MigrationKeys start(Preferences& preferences, std::shared_future<bool> answer) {
    MigrationKeys keys;
    // The last argument hands the work to the test's own thread, so the test decides when it is
    // joined. The preferences pointer has a deleter that does nothing: it owns nothing, and the
    // caller's object has to outlive the work.
    keys.start(
        {.former = former,
         .formerNames = [this, answer]() -> std::optional<std::vector<std::string>> {
           ++listings;
           if (!answer.get()) return std::nullopt;
           return std::vector<std::string>{"openai-key"};
         },
         .present = present,
         .preferences = std::shared_ptr<Preferences>(&preferences, [](Preferences*) {})},
        MigrationKeys::Clock::now() + std::chrono::seconds(20),
        [this](std::function<void(std::stop_token)> work) { worker = std::jthread(std::move(work)); });
    return keys;
  }

  // Hides the base fixture's former() folder within this class.
  std::shared_ptr<InMemorySecretStore> former = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<InMemorySecretStore> present = std::make_shared<InMemorySecretStore>();
  // Declared last so that it is destroyed first: jthread then asks for a stop and joins while the
  // stores it may be using still exist.
  std::jthread worker;
};

TEST_P(KeysOnAWorker, LeavesWhatItsListingAllows) {
  const KeysOnAWorkerRow& row = GetParam();
  ASSERT_TRUE(former->setSecret(std::string_view("sk-former"), "openai-key"));
  Preferences preferences(Preferences::fileIn(support()));
  // Holds the listing back until set_value, which fixes the order of the steps below without
  // relying on timing.
  std::promise<bool> listed;
  MigrationKeys keys = start(preferences, listed.get_future().share());
  // A reader meanwhile waits for it.
  auto reader = std::async(std::launch::async, [&] { return keys.awaited(present)->secret("openai-key"); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the reader did not wait";
  // Comes before the listing is let go. In this row the listing then succeeds, so it is the stop
  // alone that keeps the key from being carried.
  if (row.stopped) keys.stop();
  listed.set_value(!row.listingFails);
  EXPECT_TRUE(keys.waitUntilEnded({}, std::chrono::seconds(20)));
  const auto read = reader.get();
  ASSERT_TRUE(read);
  // The reader gets an answer in every row; where nothing was carried it is an empty one, not an
  // error.
  EXPECT_EQ(*read, row.carried ? std::optional<std::string>("sk-former") : std::nullopt);
  EXPECT_EQ(preferences.value(Migration::kCarriedOver) == JSONValue(true), row.carried);
  // Checked again from the file, since the next launch knows only what was saved.
  EXPECT_EQ(Preferences(Preferences::fileIn(support())).value(Migration::kCarriedOver) == JSONValue(true), row.carried);
  if (row.carried) return;

  // Not done: the next launch lists again and carries the key then.
  worker.join();
  std::promise<bool> again;
  // Set before the start, so this second listing answers without being held.
  again.set_value(true);
  MigrationKeys next = start(preferences, again.get_future().share());
  EXPECT_TRUE(next.waitUntilEnded({}, std::chrono::seconds(20)));
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(present->secret("openai-key").value_or(std::nullopt), std::optional<std::string>("sk-former"));
  EXPECT_EQ(preferences.value(Migration::kCarriedOver), JSONValue(true));
}

// Fields a row leaves out stay false. The row's name becomes the end of the test's name, so it may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Listings, KeysOnAWorker,
                         ::testing::Values(KeysOnAWorkerRow{.name = "listed", .carried = true},
                                           KeysOnAWorkerRow{.name = "listingFailed", .listingFails = true},
                                           KeysOnAWorkerRow{.name = "stoppedByAReset", .stopped = true}),
                         [](const ::testing::TestParamInfo<KeysOnAWorkerRow>& info) { return info.param.name; });

// Readers wait at most until the deadline, then go on without the former keys.
TEST(MigrationKeysWait, ReadersGoOnPastTheDeadline) {
  const auto folder = std::filesystem::temp_directory_path() / ("migration-keys-" + std::to_string(::getpid()));
  MigrationKeys keys;
  EXPECT_TRUE(keys.awaitForReader()) << "nothing started: nothing to wait for";
  std::promise<void> release;
  std::jthread worker;
  keys.start({.former = std::make_shared<InMemorySecretStore>(),
              .formerNames = [answer = release.get_future().share()]() -> std::optional<std::vector<std::string>> {
                answer.wait();
                return std::vector<std::string>{};
              },
              .present = std::make_shared<InMemorySecretStore>(),
              .preferences = std::make_shared<Preferences>(folder / "Preferences.json")},
             MigrationKeys::Clock::now() + std::chrono::milliseconds(100),
             [&](std::function<void(std::stop_token)> work) { worker = std::jthread(std::move(work)); });
  // Blocks for about 100 ms, until the deadline given above, since the listing cannot end before
  // `release` is set.
  EXPECT_FALSE(keys.awaitForReader()) << "the deadline passed while the listing was held";
  // A limit of zero only asks whether the work has ended.
  EXPECT_FALSE(keys.waitUntilEnded({}, std::chrono::milliseconds(0)));
  // Has to come before the join below, which would otherwise wait for ever on the held listing.
  release.set_value();
  EXPECT_TRUE(keys.waitUntilEnded({}, std::chrono::seconds(20)));
  // The deadline is long past by now, yet the answer is true: once the work has ended, the
  // deadline no longer matters.
  EXPECT_TRUE(keys.awaitForReader());
  // Joined before the folder is removed, so the worker cannot write its preferences there
  // afterwards.
  worker.join();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovik
