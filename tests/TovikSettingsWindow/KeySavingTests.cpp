// The key field's save and remove: a key is only let go of once the store holds it.
#include "TovikKit/sections/KeySaving.h"

#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace tovik::testing {
namespace {

class KeySavingTest : public SessionTest {};

TEST_F(KeySavingTest, SavedKeyIsTrimmedStoredAndLetsTheFieldClear) {
  Session& s = start();
  const auto outcome = KeySaving::save(s, "  sk-test-1\n", "claude");
  EXPECT_TRUE(outcome.clearField);
  EXPECT_FALSE(outcome.problem);
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("sk-test-1"));
  EXPECT_TRUE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RefusedWriteKeepsTheFieldAndSaysSo) {
  Session& s = start();
  secrets->failWrites = true;
  const auto outcome = KeySaving::save(s, "sk-test-2", "claude");
  EXPECT_FALSE(outcome.clearField);
  EXPECT_EQ(outcome.problem, std::optional<std::string>(KeySaving::notSaved));
  EXPECT_FALSE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RefusedWriteOverAStoredKeyIsNotTakenForSuccess) {
  Session& s = start();
  ASSERT_TRUE(KeySaving::save(s, "old-key", "claude").clearField);
  secrets->failWrites = true;
  const auto outcome = KeySaving::save(s, "new-key", "claude");
  EXPECT_FALSE(outcome.clearField);
  EXPECT_TRUE(outcome.problem);
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("old-key"));
}

TEST_F(KeySavingTest, BlankFieldNeverDeletesTheStoredKey) {
  Session& s = start();
  ASSERT_TRUE(KeySaving::save(s, "kept", "claude").clearField);
  for (const char* blank : {"", "   ", "\t\n "}) {
    EXPECT_FALSE(KeySaving::canSave(blank)) << '"' << blank << '"';
    const auto outcome = KeySaving::save(s, blank, "claude");
    EXPECT_FALSE(outcome.clearField);
    EXPECT_FALSE(outcome.problem);
  }
  EXPECT_EQ(*secrets->secret("claude"), std::optional<std::string>("kept"));
  EXPECT_TRUE(s.hasAPIKey("claude"));
}

TEST_F(KeySavingTest, RemoveDeletesOrSaysItCouldNot) {
  Session& s = start();
  ASSERT_TRUE(KeySaving::save(s, "to-go", "openai:api.example.com").clearField);
  secrets->failWrites = true;
  EXPECT_EQ(KeySaving::remove(s, "openai:api.example.com").problem, std::optional<std::string>(KeySaving::notRemoved));
  EXPECT_TRUE(s.hasAPIKey("openai:api.example.com"));
  secrets->failWrites = false;
  EXPECT_FALSE(KeySaving::remove(s, "openai:api.example.com").problem);
  EXPECT_FALSE(s.hasAPIKey("openai:api.example.com"));
  EXPECT_EQ(*secrets->secret("openai:api.example.com"), std::nullopt);
}

}  // namespace
}  // namespace tovik::testing
