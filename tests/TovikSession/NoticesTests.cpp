/*
 * Pins the exact wording and button a user gets when a model call or a tool fails, and the helpers
 * around it for addresses, server presets, approval text and markdown. The largest part is a
 * table: each row sends an error, a backend name and the personal flag through Notices::forError
 * and compares the text and action that come back. The backend name is resolved together with the
 * flag, so one error can read differently in two rows. The remaining tests call their functions
 * directly and share no state, so they can run in any order.
 */
#include "TovikKit/session/Notices.h"

#include <gtest/gtest.h>

#include "Brains/LineParser.h"
#include "BuiltinTools/PermissionMessages.h"
#include "TovikKit/session/ChatText.h"
#include "TovikKit/session/ServerPreset.h"

namespace tovik {
namespace {

// Both base URLs keep their AppSettings defaults; tests that depend on an address set it
// afterwards.
AppSettings withBackend(std::string backend) {
  AppSettings settings;
  settings.backend = std::move(backend);
  return settings;
}

// One row of the table: the first four fields describe the situation, the last two the notice
// expected from it.
struct NoticeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* label;
  BrainError error;
  // The name as stored in settings, not a resolved kind, so rows can use unknown names such as
  // "gpt".
  std::string backend;
  // Decides whether the agent programs count as offered. With false, "claudeCode" is treated as
  // Claude and gets the internet connection sentence instead of the install one.
  bool personal;
  std::string text;
  // Empty when the notice has no button, as for a refusal, where sending the same request again is
  // not suggested.
  std::optional<NoticeAction> action;
};

class ErrorNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ErrorNotice, HasItsSentenceAndButton) {
  const NoticeCase& c = GetParam();
  // Text and action are compared separately below, so a failure shows which of the two is off.
  const UserNotice notice = Notices::forError(c.error, withBackend(c.backend), c.personal);
  EXPECT_EQ(notice.text, c.text);
  EXPECT_EQ(notice.action, c.action);
}

const auto kRetry = NoticeAction::retry();
const auto kSettings = NoticeAction::openSettings();

// The wording depends on error and backend together. Status 429 gives "Too many requests" for
// claude but a plan limit for claudeCode with personal on; 503 puts its number in the sentence,
// and a missing status gives the plain network sentence. A badResponse text is shown unchanged
// when it is one of the app's own sentences. Other text, such as "unexpected token at 3", is
// replaced by a general sentence so that raw parser output doesn't reach the user. A new sentence
// meant for users therefore needs a row here.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, ErrorNotice,
    ::testing::Values(
        NoticeCase{"missingKey", BrainError::missingAPIKey("Claude"), "claude", false,
                   "No key for Claude. Add one in Settings.", kSettings},
        NoticeCase{"unreachableClaude", BrainError::unreachable("api.anthropic.com:443"), "claude", false,
                   "Can't reach Claude. Check your internet connection.", kRetry},
        NoticeCase{"unreachableClaudeCodeNotOffered", BrainError::unreachable("x"), "claudeCode", false,
                   "Can't reach Claude. Check your internet connection.", kRetry},
        NoticeCase{"unreachableClaudeCode", BrainError::unreachable("x"), "claudeCode", true,
                   "Claude Code isn't installed on this computer. Install it, sign in by running `claude` in a "
                   "terminal, then try again.",
                   kSettings},
        NoticeCase{"unreachableAntigravity", BrainError::unreachable("x"), "antigravity", true,
                   "Antigravity isn't installed on this computer. Install it, sign in by running `agy` in a "
                   "terminal, then try again.",
                   kSettings},
        NoticeCase{"unreachableOllama", BrainError::unreachable("127.0.0.1:9"), "ollama", false,
                   "Can't reach Ollama at 127.0.0.1:9. Start it with `ollama serve`.", kRetry},
        NoticeCase{"unreachableOpenAI", BrainError::unreachable("10.0.0.2:1234"), "openai", false,
                   "Can't reach the server at 10.0.0.2:1234. Check that it is running and that the base URL is "
                   "right.",
                   kRetry},
        NoticeCase{"modelNotInstalled", BrainError::modelNotInstalled("llama3"), "ollama", false,
                   "Model llama3 isn't installed. Run `ollama pull llama3`.", kRetry},
        NoticeCase{"unauthorizedClaudeCode", BrainError::unauthorized(), "claudeCode", true,
                   "Claude Code isn't signed in. Run `claude` in a terminal and sign in, then try again.", kRetry},
        NoticeCase{"accessDeniedAntigravity", BrainError::accessDenied("plan"), "antigravity", true,
                   "Antigravity isn't signed in. Run `agy` in a terminal and sign in, then try again.", kRetry},
        NoticeCase{"unauthorizedOpenAI", BrainError::unauthorized(), "openai", false,
                   "The API key was rejected. Check it in Settings.", kSettings},
        NoticeCase{"accessDeniedClaude", BrainError::accessDenied("org disabled"), "claude", false,
                   "The key was accepted, but the account it belongs to is not allowed to answer. Check it with the "
                   "provider, or use another key in Settings.",
                   kSettings},
        NoticeCase{"transientNoStatus", BrainError::transient(), "ollama", false, "The network request failed.",
                   kRetry},
        NoticeCase{"transient429Claude", BrainError::transient(429), "claude", false,
                   "Too many requests right now. Wait a moment and try again.", kRetry},
        NoticeCase{"transient429ClaudeCode", BrainError::transient(429), "claudeCode", true,
                   "Your Claude plan has reached its usage limit for now. It resets by itself; try again later, or "
                   "pick a lighter model in Settings.",
                   kRetry},
        NoticeCase{"transient429Antigravity", BrainError::transient(429), "antigravity", true,
                   "Your Google plan has reached its usage limit for now. It resets by itself; try again later, or "
                   "pick a lighter model in Settings.",
                   kRetry},
        NoticeCase{"transient503", BrainError::transient(503), "claude", false, "The request failed (HTTP 503).",
                   kRetry},
        NoticeCase{"badResponseOwn", BrainError::badResponse("The server sent an empty reply. Check the base URL and model."),
                   "openai", false, "The server sent an empty reply. Check the base URL and model.", kRetry},
        NoticeCase{"badResponseWebPage",
                   BrainError::badResponse("The address answered with a web page, not a model server. Check the base URL."),
                   "ollama", false, "The address answered with a web page, not a model server. Check the base URL.",
                   kRetry},
        NoticeCase{"badResponseAgentProgram", BrainError::badResponse("Antigravity stopped before it finished the reply."),
                   "antigravity", true, "Antigravity stopped before it finished the reply.", kRetry},
        NoticeCase{"agentProgramStartFailure",
                   BrainError::badResponse("Claude Code could not be started (Permission denied)."), "claudeCode", true,
                   "Claude Code could not be started (Permission denied).", kRetry},
        NoticeCase{"serverTooSlow", BrainError::timedOut(), "openai", false, "The server did not answer in time.",
                   kRetry},
        NoticeCase{"claudeCodeTooSlow", BrainError::timedOut(), "claudeCode", true,
                   "Claude Code did not answer in time.", kRetry},
        NoticeCase{"antigravityTooSlow", BrainError::timedOut(), "antigravity", true,
                   "Antigravity did not answer in time.", kRetry},
        NoticeCase{"replyCutShort",
                   BrainError::badResponse("The reply was cut short here: it was longer than a chat can hold."),
                   "claudeCode", true, "The reply was cut short here: it was longer than a chat can hold.", kRetry},
        NoticeCase{"serverSentTooMuch", BrainError::badResponse("The server sent more than can be read."), "openai",
                   false, "The server sent more than can be read.", kRetry},
        NoticeCase{"serverSentEndlessLine", BrainError::badResponse("The server sent a line too long to read."),
                   "openai", false, "The server sent a line too long to read.", kRetry},
        NoticeCase{"heldTooLong", BrainError::badResponse(std::string(kHeldTooLongMessage)), "openai", false,
                   "The model's reply was longer than a chat can hold.", kRetry},
        NoticeCase{"programSentTooMuch", BrainError::badResponse("The program sent more than can be read."),
                   "claudeCode", true, "The program sent more than can be read.", kRetry},
        NoticeCase{"badResponseOther", BrainError::badResponse("unexpected token at 3"), "claude", false,
                   "Something went wrong talking to the model. Try again, or start a new conversation.", kRetry},
        NoticeCase{"refused", BrainError::refused(), "claude", false,
                   "The model declined this request. Rephrase it, or start a new conversation.", std::nullopt},
        NoticeCase{"contextTooLong", BrainError::contextTooLong(), "openai", false,
                   "This conversation is too long for the model. Start a new one.", NoticeAction::newConversation()},
        NoticeCase{"unknownBackendIsClaude", BrainError::unreachable("x"), "gpt", false,
                   "Can't reach Claude. Check your internet connection.", kRetry}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.label); });

// A tool reports failure as plain text, so the permission is recognised by finding its message
// inside the output. The first row wraps the reminders message in "Error: " and " (after 2
// tries)", and the notice still carries the bare message with the button for that pane. Output
// without a known message gives no notice.
TEST(Notices, ToolFailuresPointToTheirPermission) {
  struct Row {
    std::string output;
    std::optional<UserNotice> expected;
  };
  const std::vector<Row> rows{
      {std::string("Error: ") + PermissionMessages::reminders + " (after 2 tries)",
       UserNotice{PermissionMessages::reminders, NoticeAction::openPrivacy(PrivacyPane::reminders)}},
      {PermissionMessages::calendars,
       UserNotice{PermissionMessages::calendars, NoticeAction::openPrivacy(PrivacyPane::calendars)}},
      {PermissionMessages::screenRecording,
       UserNotice{PermissionMessages::screenRecording, NoticeAction::openPrivacy(PrivacyPane::screenRecording)}},
      {"The file was not found.", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(Notices::forToolFailure(row.output), row.expected) << row.output;
  // Not every pane has every property: calendars has no settings panel and speech recognition has
  // no tool message, so callers must handle an empty result.
  EXPECT_EQ(PrivacyPanes::settingsPanel(PrivacyPane::microphone), "microphone");
  EXPECT_FALSE(PrivacyPanes::settingsPanel(PrivacyPane::calendars));
  EXPECT_FALSE(PrivacyPanes::toolMessage(PrivacyPane::speechRecognition));
  EXPECT_EQ(PrivacyPanes::title(PrivacyPane::screenRecording), "Screen Recording");
}

TEST(Notices, FixedNotices) {
  // The step count is part of the fixed text, so a change to the limit has to be matched here.
  EXPECT_EQ(Notices::stepLimit(), (UserNotice{"Stopped after 12 steps.", NoticeAction::continueTurn()}));
  EXPECT_EQ(Notices::noPersona(),
            (UserNotice{"No persona is loaded. Check the packs in Settings.", NoticeAction::openSettings()}));
}

TEST(Notices, BaseURLProblemAndWhereContentGoes) {
  struct Row {
    std::string backend;
    std::string address;
    // Empty when the address is acceptable or the backend doesn't use one.
    std::optional<std::string> problem;
    bool offMachine;
  };
  // The two hints differ in port and in the /v1 path, since each shows the form its own backend
  // expects.
  const std::string ollamaHint = "The base URL isn't a web address. It should look like http://127.0.0.1:11434.";
  const std::string openAIHint = "The base URL isn't a web address. It should look like http://127.0.0.1:1234/v1.";
  const std::vector<Row> rows{
      {"ollama", "127.0.0.1:11434", ollamaHint, true},
      {"ollama", "  http://127.0.0.1:11434 \n", std::nullopt, true},  // the untrimmed text is no address
      {"ollama", "ftp://127.0.0.1:11434", ollamaHint, false},
      {"ollama", "http://", ollamaHint, true},
      {"ollama", "http://[::1]:11434", std::nullopt, false},
      {"openai", "HTTP://LOCALHOST:1234/v1", std::nullopt, false},
      {"openai", "https://api.groq.com/openai/v1", std::nullopt, true},
      {"openai", "has space", openAIHint, true},
      {"claude", "ignored", std::nullopt, true},
      {"weird", "ignored", std::nullopt, true},
  };
  for (const Row& row : rows) {
    AppSettings settings = withBackend(row.backend);
    // Only the address of the row's own backend is replaced. For "claude" and "weird" neither is,
    // so the word "ignored" never reaches the settings.
    settings.ollamaBaseURL = row.backend == "ollama" ? row.address : settings.ollamaBaseURL;
    settings.openAIBaseURL = row.backend == "openai" ? row.address : settings.openAIBaseURL;
    EXPECT_EQ(Notices::baseURLProblem(settings, false), row.problem) << row.backend << " " << row.address;
    // Claude is reached over the internet, and an unknown name resolves to it, so both of those
    // rows expect true whatever the addresses are.
    EXPECT_EQ(Notices::sendsContentOffMac(settings, false), row.offMachine) << row.backend << " " << row.address;
  }
}

TEST(ServerPreset, MatchingAndKeyPages) {
  ASSERT_EQ(ServerPreset::all().size(), 5u);
  EXPECT_EQ(ServerPreset::matching(" HTTP://127.0.0.1:1234/V1// ")->name, "LM Studio");
  EXPECT_EQ(ServerPreset::matching("https://openrouter.ai/api/v1/")->name, "OpenRouter");
  EXPECT_FALSE(ServerPreset::matching("https://example.com/v1"));

  AppSettings settings = withBackend("openai");
  settings.openAIBaseURL = "https://api.groq.com/openai/v1";
  // For the openai backend the page comes from the preset that matches the base URL, so it changes
  // with the address while the backend stays the same.
  EXPECT_EQ(ServerPreset::keyPageFor(settings, false), "https://console.groq.com/keys");
  settings.openAIBaseURL = "http://127.0.0.1:1234/v1";
  // This address does match a preset, but a local server needs no key, so there is no page to
  // open.
  EXPECT_FALSE(ServerPreset::keyPageFor(settings, false));
  // Claude has a fixed page that doesn't depend on either base URL, and Ollama has none because it
  // uses no key.
  EXPECT_EQ(ServerPreset::keyPageFor(withBackend("claude"), false), "https://console.anthropic.com/settings/keys");
  EXPECT_FALSE(ServerPreset::keyPageFor(withBackend("ollama"), false));
  for (const auto& preset : ServerPreset::all()) {
    // Presets without a key page are skipped; those that have one must use https, since the user
    // goes there to handle a key.
    if (preset.keyPage) { EXPECT_TRUE(preset.keyPage->starts_with("https://")) << preset.name; }
  }
}

TEST(ChatText, Destination) {
  // Takes the url as any JSON value, so that a call with an argument of the wrong type can be
  // built too.
  auto call = [](JSONValue url) { return ToolCall{"1", "web_fetch", JSONValue::object({{"url", std::move(url)}})}; };
  EXPECT_EQ(ApprovalSummary::destination(call(JSONValue("https://example.org/a?q=1"))),
            "Goes to example.org. The address is 25 characters long.");
  // A number, text that is no address and an address without a host each give no sentence rather
  // than a misleading one.
  EXPECT_FALSE(ApprovalSummary::destination(call(JSONValue(42.0))));
  EXPECT_FALSE(ApprovalSummary::destination(call(JSONValue("not a url"))));
  EXPECT_FALSE(ApprovalSummary::destination(call(JSONValue("mailto:a@b.c"))));
}

TEST(ChatText, MarkdownBlocks) {
  using K = MarkdownBlock::Kind;
  // The fence lines and the language tag are dropped, while the indentation inside the code is
  // kept, as the two spaces before "int x;" show.
  EXPECT_EQ(MarkdownBlocks::split("Intro\n```cpp\n  int x;\n```\nOutro"),
            (std::vector<MarkdownBlock>{{K::prose, "Intro"}, {K::code, "  int x;"}, {K::prose, "Outro"}}));
  // A fenced block holding only blank lines produces no block at all, but it still separates the
  // prose before it from the prose after it.
  EXPECT_EQ(MarkdownBlocks::split("a\n```\n \n\n```\nb"), (std::vector<MarkdownBlock>{{K::prose, "a"}, {K::prose, "b"}}));
  // A fence may be indented, and one that is never closed runs to the end of the text. That keeps
  // a reply that is still arriving readable as code.
  EXPECT_EQ(MarkdownBlocks::split("a\n ```\nrest\nmore"),
            (std::vector<MarkdownBlock>{{K::prose, "a"}, {K::code, "rest\nmore"}}));

  // The address is written out after the link text so the reader sees where a link leads, even
  // when its text says something else.
  EXPECT_EQ(MarkdownBlocks::visibleLinks("See [the docs](https://x.org/d) now."), "See the docs (https://x.org/d) now.");
  // When text and address are equal, the address is shown once instead of being repeated in
  // brackets.
  EXPECT_EQ(MarkdownBlocks::visibleLinks("[https://x.org](https://x.org)"), "https://x.org");
  // An address containing a space doesn't form a link, so the source text stays exactly as
  // written.
  EXPECT_EQ(MarkdownBlocks::visibleLinks("[a b](has space) ok"), "[a b](has space) ok");
}

}  // namespace
}  // namespace tovik
