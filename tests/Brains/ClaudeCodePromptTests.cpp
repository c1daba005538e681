/*
 * Checks how a request is turned into what the program receives, without starting it. A plan takes
 * the conversation before the last user message, makes a key from it and looks that key up among
 * the known sessions. When it is found, the last message goes out alone with the session to
 * resume; otherwise the earlier conversation is written out as a transcript in front of it. The
 * plan's text and attachments then become one line of JSON, and its session helps to decide the
 * command line.
 */
#include "Brains/ClaudeCodePrompt.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "AssistantCore/Text.h"

namespace tovik {
namespace {

Message user(std::string text) { return Message{Message::Role::user, {ContentBlock::text(std::move(text))}}; }
Message assistant(std::string text) { return Message{Message::Role::assistant, {ContentBlock::text(std::move(text))}}; }

BrainRequest request(std::vector<Message> messages, std::string system = "Be brief.", std::string model = "sonnet") {
  return BrainRequest{std::move(system), std::move(messages), {}, std::move(model)};
}

// Held as `std::string` so that `+` can join them with the literals in the expected texts.
const std::string kOpening(ClaudeCodePrompt::transcriptOpening);
const std::string kClosing(ClaudeCodePrompt::transcriptClosing);

// With nothing before the message there is no transcript and no session to look for. An empty
// conversation still needs something to send, so it gets the fixed sentence.
TEST(ClaudeCodePrompt, SingleUserMessageIsSentAsItIs) {
  auto plan = ClaudeCodePrompt::plan(request({user("T")}), {});
  EXPECT_EQ(plan, (ClaudeCodePlan{"T", {}, std::nullopt}));
  EXPECT_EQ(ClaudeCodePrompt::plan(request({}), {}), (ClaudeCodePlan{"Continue from where this left off.", {}, std::nullopt}));
}

TEST(ClaudeCodePrompt, KnownHistoryResumesAndUnknownHistoryIsWrittenOut) {
  auto req = request({user("A"), assistant("B"), user("C")});
  // The key covers the messages before the last one, because that is the state the session was in
  // when its reply ended. `C` is new to the session and must stay out of the key.
  auto key = ClaudeCodePrompt::sessionKey(req.system, req.model, {user("A"), assistant("B")});
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(ClaudeCodePrompt::plan(req, {{*key, "session-1"}}), (ClaudeCodePlan{"C", {}, "session-1"}));
  EXPECT_EQ(ClaudeCodePrompt::plan(req, {}).text, kOpening + "User: A\nAssistant: B" + kClosing + "C");
}

// A last message made of tool results is not split off as the new text. It stays beside the call
// it belongs to, and the fixed sentence takes the place of a user text after the closing.
TEST(ClaudeCodePrompt, TrailingToolResultsStayInTheTranscript) {
  Message call{Message::Role::assistant, {ContentBlock::text("Looking."), ContentBlock::toolCall({"t1", "search", agenttest::json(R"({"q":"x"})")})}};
  Message results{Message::Role::user, {ContentBlock::toolResult({"t1", "found", false}), ContentBlock::toolResult({"t2", "nope", true})}};
  auto plan = ClaudeCodePrompt::plan(request({user("Find x"), call, results}), {});
  EXPECT_EQ(plan.text, kOpening +
                           "User: Find x\nAssistant: Looking.\n[Assistant used the tool search with {\"q\":\"x\"}]\n"
                           "[The tool returned: found]\n[The tool failed: nope]" +
                           kClosing + "Continue from where this left off.");
  EXPECT_FALSE(plan.resume);
}

TEST(ClaudeCodePrompt, AssistantLastIsWrittenOutWhole) {
  auto plan = ClaudeCodePrompt::plan(request({user("A"), assistant("B")}), {});
  EXPECT_EQ(plan.text, kOpening + "User: A\nAssistant: B" + kClosing + "Continue from where this left off.");
}

// Tests both sides of the limit: 2000 characters stay whole, while 2001 are cut to the first 2000.
// The mark is added after the cut, so a shortened result is longer than 2000 in the end.
TEST(ClaudeCodePrompt, ToolResultsAreCutAtTwoThousandCharacters) {
  const std::string exact(2000, 'x');
  const std::string longer = std::string(2000, 'y') + "z";
  auto text = ClaudeCodePrompt::transcript(
      {Message{Message::Role::user, {ContentBlock::toolResult({"a", exact, false}), ContentBlock::toolResult({"b", longer, false})}}});
  EXPECT_EQ(text, "[The tool returned: " + exact + "]\n[The tool returned: " + std::string(2000, 'y') +
                      "\u2026 (shortened)]");
}

TEST(ClaudeCodePrompt, ImageOnlyMessage) {
  agenttest::TempFolder folder;
  agenttest::writeText(folder / "p.png", "PNGDATA");
  Attachment image{Attachment::Kind::image, "p.png", "image/png", (folder / "p.png").string(), std::nullopt};
  Message last{Message::Role::user, {ContentBlock::attachment(image)}};

  auto fresh = ClaudeCodePrompt::plan(request({last}), {});
  // The text stays empty instead of becoming the fixed sentence, because the image is itself
  // something to send.
  EXPECT_EQ(fresh.text, "");
  EXPECT_EQ(fresh.attachments, std::vector<Attachment>{image});
  auto line = agenttest::json(ClaudeCodePrompt::inputLine(fresh.text, fresh.attachments));
  const auto* content = line.get("message")->get("content")->arrayValue();
  // An empty text adds no block of its own, so the image is the single entry in the content.
  ASSERT_EQ(content->size(), 1u);
  EXPECT_EQ(*(*content)[0].string("type"), "image");
  // The plan carries the attachment with its path, and the data in the line is the file's content
  // in Base64. The file must therefore still exist when the line is built.
  EXPECT_EQ(*(*content)[0].get("source")->string("data"), base64Encode("PNGDATA"));

  auto written = ClaudeCodePrompt::plan(request({user("A"), assistant("B"), last}), {});
  EXPECT_EQ(written.text, kOpening + "User: A\nAssistant: B" + kClosing);
}

TEST(ClaudeCodePrompt, InputLineIsSortedCompactJSON) {
  // The slash must come out as it is, although JSON would also allow it to be written with a
  // backslash in front.
  EXPECT_EQ(ClaudeCodePrompt::inputLine("Hi/there", {}),
            R"({"message":{"content":[{"text":"Hi/there","type":"text"}],"role":"user"},"type":"user"})");
}

TEST(ClaudeCodePrompt, SessionKeyFollowsUserTextsSystemModelAndLastReply) {
  const std::vector<Message> base{user("A"), assistant("B")};
  auto key = ClaudeCodePrompt::sessionKey("S", "M", base);
  // A conversation that does not end with a reply has no key, as there is no finished turn to
  // resume from.
  EXPECT_FALSE(ClaudeCodePrompt::sessionKey("S", "M", {user("A")}));
  EXPECT_NE(ClaudeCodePrompt::sessionKey("S", "M", {user("A"), assistant("B"), user("C")}), key);
  EXPECT_NE(ClaudeCodePrompt::sessionKey("S2", "M", base), key);
  EXPECT_NE(ClaudeCodePrompt::sessionKey("S", "M2", base), key);
  // Tool traffic, attachments and earlier replies do not count.
  std::vector<Message> busy{user("A"),
                            Message{Message::Role::assistant, {ContentBlock::text("early"), ContentBlock::toolCall({"t", "x", JSONValue::object()})}},
                            Message{Message::Role::user, {ContentBlock::toolResult({"t", "out", false})}},
                            assistant("B")};
  // `busy` differs from `base` by a tool call, its result and the earlier reply `early`. The keys
  // are equal all the same, so a turn that used tools can be resumed by its user texts and last
  // reply.
  EXPECT_EQ(ClaudeCodePrompt::sessionKey("S", "M", busy), key);
  // The key is the SHA-256 of the parts joined by NUL.
  EXPECT_EQ(ClaudeCodePrompt::sessionKey("", "", {assistant("")}),
            "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7");
}

TEST(ClaudeCodePrompt, CommandLine) {
  ClaudeCodePlan plan{"x", {}, std::nullopt};
  // Ends with the flag that takes the system text's path, so the path has to be the first item
  // added to this list in both cases below.
  const std::vector<std::string> fixed{"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                       "--include-partial-messages", "--setting-sources", "", "--strict-mcp-config",
                                       "--tools", "", "--disable-slash-commands", "--permission-prompts", "none",
                                       "--system-prompt-file"};
  // Without a configuration file neither the session to resume nor the new id is used, and a model
  // name made of blanks adds no `--model`.
  auto withoutTools = ClaudeCodePrompt::arguments("/run/s.txt", "  ", ClaudeCodePlan{"x", {}, "old"}, "new-id", std::nullopt);
  auto expected = fixed;
  expected.insert(expected.end(), {"/run/s.txt", "--no-session-persistence"});
  EXPECT_EQ(withoutTools, expected);

  // Blanks are looked at just to decide whether a model was given; the name itself is passed on
  // untrimmed, as ` opus` shows.
  auto fresh = ClaudeCodePrompt::arguments("/run/s.txt", " opus", plan, "new-id", "/run/cfg.json");
  expected = fixed;
  expected.insert(expected.end(), {"/run/s.txt", "--model", " opus", "--mcp-config", "/run/cfg.json", "--allowedTools",
                                   "mcp__tovik", "--session-id", "new-id"});
  EXPECT_EQ(fresh, expected);
  EXPECT_EQ(ClaudeCodePrompt::systemPrompt(""), "You are a helpful assistant.");
  EXPECT_EQ(ClaudeCodePrompt::systemPrompt(" S"), " S");

  // With a configuration file the plan's session decides the last two arguments: `--resume old`
  // here, where the plan without one gave `--session-id new-id`.
  auto resumed = ClaudeCodePrompt::arguments("/run/s.txt", "", ClaudeCodePlan{"x", {}, "old"}, "new-id", "/run/cfg.json");
  EXPECT_EQ(std::vector<std::string>(resumed.end() - 2, resumed.end()), (std::vector<std::string>{"--resume", "old"}));
}

}  // namespace
}  // namespace tovik
