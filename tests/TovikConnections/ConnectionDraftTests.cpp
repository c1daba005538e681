#include "TovikKit/connections/ConnectionDraft.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct DraftCase {
  const char* label;
  ConnectionDraft draft;
  std::vector<std::string> existing;
  std::optional<std::string> problem;
};

class DraftProblem : public testing::TestWithParam<DraftCase> {};

TEST_P(DraftProblem, GivesTheFirstSentence) {
  const DraftCase& row = GetParam();
  EXPECT_EQ(row.draft.problem(row.existing), row.problem);
}

const std::string kNoHTTPS = "The address has to start with https://.";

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

TEST(ConnectionMessages, SignInSentences) {
  EXPECT_EQ(ConnectionMessages::text(OAuthError::noSignIn()),
            "This service offers no sign-in in the browser. Use a token instead.");
  EXPECT_EQ(ConnectionMessages::text(OAuthError::needsClientID()),
            "This service only lets registered apps sign in. Add your own client ID, then try again.");
  EXPECT_EQ(ConnectionMessages::text(OAuthError::cancelled()), "Sign-in wasn't finished. Try again when you're ready.");
  EXPECT_EQ(ConnectionMessages::text(OAuthError::portBusy()),
            "Another program is using the port sign-in needs (47823). Quit it, then try again.");
  // The service's own explanation is never shown.
  EXPECT_EQ(ConnectionMessages::text(OAuthError::refused(std::string(500, 'x'))),
            "The service turned the sign-in down. Check the client ID and secret, then try again.");
  EXPECT_EQ(ConnectionMessages::text(OAuthError::stopped()), "Something went wrong signing in. Try again.");
  EXPECT_EQ(ConnectionMessages::otherSignInFailure(), "Something went wrong signing in. Try again.");
}

TEST(ConnectionMessages, StatusLines) {
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::ready(0)), "Connected, but it offers no tools");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::ready(1)), "Connected \u00B7 1 tool");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::ready(12)), "Connected \u00B7 12 tools");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::failed("The service could not be reached.")),
            "The service could not be reached.");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::off()), "Off");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::connecting()), "Connecting\u2026");
  EXPECT_EQ(ConnectionMessages::line(ConnectionStatus::needsSignIn()), "Sign-in needed");
}

}  // namespace
}  // namespace tovik
