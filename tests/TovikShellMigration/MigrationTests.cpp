#include "TovikKit/shell/Migration.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "AssistantCore/Attachment.h"
#include "Storage/InMemorySecretStore.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    root = fs::temp_directory_path() / ("migration-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~MigrationTest() override { fs::remove_all(root); }

  fs::path support() const { return root / "Tovik"; }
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

  void run(Preferences& preferences, const std::string& appID = Migration::kPresentID) {
    Migration::run({support(), root / "home", appID}, preferences, &formerKeys,
                   [this]() -> std::optional<std::vector<std::string>> {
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
  for (size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
  write(former() / "Conversations" / "B.json", R"({"file":")" + escaped + R"(y.png"})");
  write(former() / "Conversations" / "C.json", R"({"plain":true})");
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
  EXPECT_EQ(reread.string("TovikPanel"), "x");
  EXPECT_EQ(reread.data("settings@"), R"({"path":")" + support().string() + R"(/Memory/"})");
  EXPECT_EQ(reread.value(Migration::kCarriedOver), JSONValue(true));
}

TEST_F(MigrationTest, PresentDataAlwaysWins) {
  write(former() / "Conversations" / "A.json", "former");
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
  EXPECT_EQ(formerKeys.secret("openai-key").value(), "former-openai");

  // Once only: a later change of the former preferences is not carried again, and the former
  // keyring is not even listed.
  EXPECT_EQ(listings, 1);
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
  EXPECT_EQ(presentKeys.secret("openai-key").value_or(std::nullopt), std::nullopt);
  listingFails = false;
  run(preferences);
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(presentKeys.secret("openai-key").value_or(std::nullopt), std::optional<std::string>("sk-former"));
  EXPECT_EQ(preferences.value(Migration::kCarriedOver), JSONValue(true));
  run(preferences);
  EXPECT_EQ(listings, 2) << "listed no more once done";
}

TEST_F(MigrationTest, TheFormerBuildItselfCarriesNoPreferencesOrKeys) {
  write(former() / "Preferences.json", R"({"skin":"former"})");
  ASSERT_TRUE(formerKeys.setSecret("k", "openai-key"));
  Preferences preferences(root / "own-prefs.json");
  run(preferences, Migration::kFormerID);
  EXPECT_TRUE(fs::exists(support()));
  EXPECT_FALSE(preferences.value("skin"));
  EXPECT_FALSE(preferences.value(Migration::kCarriedOver));
  EXPECT_FALSE(presentKeys.secret("openai-key").value());
  EXPECT_EQ(listings, 0);
}

}  // namespace
}  // namespace tovik
