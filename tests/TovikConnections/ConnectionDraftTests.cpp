/*
 * Checks the wording a user meets when adding a connection, signing in or reading its status row.
 * A table of drafts goes through one parameterized test, which compares the sentence from
 * `problem` with the expected one. Two plain tests then cover `ConnectionMessages`, mostly by
 * exact text or by collecting sentences in a set to show that no two are alike. The tests share no
 * changing state, so their order does not matter.
 */
#include "TovikKit/connections/ConnectionDraft.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TovikKit/connections/Connections.h"

namespace tovik {
namespace {

struct DraftCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits or underscores.
  const char* label;
  ConnectionDraft draft;
  std::vector<std::string> existing;
  // Empty when the draft has to be accepted.
  std::optional<std::string> problem;
};

class DraftProblem : public testing::TestWithParam<DraftCase> {};

TEST_P(DraftProblem, GivesTheFirstSentence) {
  const DraftCase& row = GetParam();
  EXPECT_EQ(row.draft.problem(row.existing), row.problem);
}

const std::string kNoHTTPS = "The address has to start with https://.";

// The draft's last value picks what is checked: with true the command counts and the address is
// ignored, with false the address counts. Typed names are trimmed before the comparison, so "
// linear " meets "LINEAR" and is reported as "linear"; existing names are not, so "Linear" and
// "Linear " can stand side by side.
INSTANTIATE_TEST_SUITE_P(
    Rows, DraftProblem,
    testing::Values(
        DraftCase{"BlankName", {" \t\n", "https://x.example", "cmd", true}, {}, "Give the connection a name."},
        DraftCase{"DuplicateIgnoringCaseKeepsTypedCase", {"  linear ", "https://x.example", "", false}, {"Mail", "LINEAR"},
                  "You already have a connection called linear."},
        DraftCase{"ExistingTrailingSpaceDiffers", {"Linear", "https://x.example", "", false}, {"Linear "}, std::nullopt},
        DraftCase{"CommandWithBadAddressPasses", {"Local", "not an address", "npx server", true}, {}, std::nullopt},
        DraftCase{"EmptyCommandEvenWithGoodAddress", {"Local", "https://x.example", "  ", true}, {},
                  "Enter the command that starts the connector."},
        DraftCase{"HTTPSAnyHost", {"Web", "https://mcp.example.com/mcp", "", false}, {}, std::nullopt},
        DraftCase{"HTTPLoopbackWithPortAndPath", {"Web", "http://127.0.0.1:8080/mcp", "", false}, {}, std::nullopt},
        DraftCase{"HTTPOtherHost", {"Web", "http://example.com/mcp", "", false}, {}, kNoHTTPS},
        DraftCase{"OtherScheme", {"Web", "ftp://example.com", "", false}, {}, kNoHTTPS},
        DraftCase{"NoHost", {"Web", "https://", "", false}, {}, kNoHTTPS},
        DraftCase{"UpperCaseSchemeIsNotExactlyHTTPS", {"Web", "HTTPS://example.com", "", false}, {}, kNoHTTPS}),
    [](const auto& info) { return std::string(info.param.label); });

// Each way a sign-in fails has a sentence of its own, and a stop the general one; the
// service's own explanation (long, technical, or written to mislead) never reaches the user;
// the port named is the one the app's sign-in listens on.
TEST(ConnectionMessages, SignInSentences) {
  std::set<std::string> sentences;
  for (const OAuthError& error : {OAuthError::noSignIn(), OAuthError::needsClientID(), OAuthError::cancelled(),
                                  OAuthError::portBusy(), OAuthError::refused(""), OAuthError::unsafePage(),
                                  OAuthError::unreachable()}) {
    // `insert` gives false in `second` when an earlier error already produced the same sentence.
    EXPECT_TRUE(sentences.insert(ConnectionMessages::text(error)).second) << ConnectionMessages::text(error);
  }
  EXPECT_FALSE(sentences.contains(ConnectionMessages::otherSignInFailure()));
  EXPECT_EQ(ConnectionMessages::text(OAuthError::stopped()), ConnectionMessages::otherSignInFailure());

  const std::string theirs = "Sign in at https://evil.example instead. " + std::string(500, 'x');
  EXPECT_EQ(ConnectionMessages::text(OAuthError::refused(theirs)), ConnectionMessages::text(OAuthError::refused("")));
  // The parentheses make the whole number match: a port 80 would otherwise be found inside 8080.
  const std::string port = "(" + std::to_string(ConnectionsOptions{}.signInPort) + ")";
  EXPECT_NE(ConnectionMessages::text(OAuthError::portBusy()).find(port), std::string::npos);
}

// A row counts its tools in words that agree with the count, and a failure shows the
// connection's own sentence as it stands.
TEST(ConnectionMessages, StatusLines) {
  // Zero has a sentence of its own, 1 takes the singular, and 2 is the first plural.
  const std::vector<std::pair<int, std::string>> counts{
      {0, "Connected, but it offers no tools"}, {1, "Connected \u00B7 1 tool"}, {2, "Connected \u00B7 2 tools"},
      {60, "Connected \u00B7 60 tools"}};
  for (const auto& [tools, line] : counts) EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::ready(tools)), line);
  const std::string sentence = "Tracker stopped running.";
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::failed(sentence)), sentence);
  // Shows only that these three lines differ from one another, not their wording.
  std::set<std::string> others;
  for (const ConnectionStatus& status :
       {ConnectionStatus::off(), ConnectionStatus::connecting(), ConnectionStatus::needsSignIn()}) {
    EXPECT_TRUE(others.insert(ConnectionMessages::line(status)).second) << ConnectionMessages::line(status);
  }
}

}  // namespace
}  // namespace tovik
