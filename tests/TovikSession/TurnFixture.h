#pragma once
// Turns end to end: a Session over real stores, the real agent loop, the messages-API
// client talking Server-Sent Events to a local server, and a tool provider double whose
// tools record the turn scope they ran in.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "AgentKit/AgentLoop.h"
#include "AssistantCore/TurnScope.h"
#include "SessionFixture.h"
#include "support/TestHTTPServer.h"
#include "TovikKit/session/TurnParts.h"

namespace tovik::testing {

// One reply of the model, written as the messages API streams it.
struct Reply {
  std::string text;
  // Tool calls: id, name, JSON arguments.
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  std::string stopReason = "end_turn";
  int status = 200;
  // The text is sent again and again, as fast as the socket takes it, until the client goes.
  bool endless = false;
  // The body, without a length, ends half way through the event of the text's second half.
  bool cutMidEvent = false;
};

inline std::string sse(const Reply& reply) {
  std::string out;
  const auto event = [&](const std::string& name, const std::string& data) {
    out += "event: " + name + "\ndata: " + data + "\n\n";
  };
  event("message_start",
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"m","content":[],"stop_reason":null,"usage":{"input_tokens":120,"output_tokens":1}}})");
  int index = 0;
  if (!reply.text.empty()) {
    event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    // Two pieces, so the reply streams.
    const size_t half = reply.text.size() / 2;
    for (const std::string& piece : {reply.text.substr(0, half), reply.text.substr(half)}) {
      event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                                       JSONValue(piece).serialized() + "}}");
    }
    event("content_block_stop", R"({"type":"content_block_stop","index":0})");
    ++index;
  }
  for (const auto& [id, name, arguments] : reply.calls) {
    const std::string i = std::to_string(index++);
    event("content_block_start", R"({"type":"content_block_start","index":)" + i +
                                     R"(,"content_block":{"type":"tool_use","id":")" + id + R"(","name":")" + name +
                                     R"(","input":{}}})");
    event("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                     R"(,"delta":{"type":"input_json_delta","partial_json":)" +
                                     JSONValue(arguments).serialized() + "}}");
    event("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
  }
  event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + reply.stopReason +
                             R"("},"usage":{"output_tokens":30}})");
  event("message_stop", R"({"type":"message_stop"})");
  return out;
}

// The model: answers each request with the next scripted reply. A reply may wait for a
// gate so that tests can hold a turn mid-request.
class ScriptedModel {
 public:
  ScriptedModel()
      : server([this](const test::HTTPRequest& request, test::HTTPResponder& responder) { serve(request, responder); }) {}

  void script(std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    for (Reply& reply : replies) m_replies.push_back(std::move(reply));
  }
  // Requests wait until `open` is called (count of requests to hold).
  void hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
  }
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_held = false;
    }
    m_changed.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
  }
  std::vector<JSONValue> bodies() const {
    std::vector<JSONValue> out;
    for (const auto& request : server.requests()) out.push_back(JSONValue::parse(request.body).value_or(JSONValue()));
    return out;
  }

  test::TestHTTPServer server;

 private:
  void serve(const test::HTTPRequest&, test::HTTPResponder& responder) {
    Reply reply;
    {
      std::unique_lock lock(m_mutex);
      ++m_waiting;
      m_changed.wait(lock, responder.stopToken(), [&] { return !m_held; });
      --m_waiting;
      if (m_replies.empty()) {
        reply = Reply{"(nothing scripted)"};
      } else {
        reply = std::move(m_replies.front());
        m_replies.pop_front();
      }
    }
    if (reply.status != 200) {
      responder.respondJSON(reply.status, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})");
      return;
    }
    if (reply.endless) {
      responder.start(200, {{"Content-Type", "text/event-stream"}});
      const std::string whole = sse(Reply{reply.text});
      const size_t firstDelta = whole.find("event: content_block_delta");
      const std::string piece = whole.substr(firstDelta, whole.find("event: content_block_delta", firstDelta + 1) - firstDelta);
      bool more = responder.write(whole.substr(0, firstDelta));
      while (more && !responder.stopToken().stop_requested()) more = responder.write(piece);
      return;
    }
    if (reply.cutMidEvent) {
      const std::string whole = sse(Reply{reply.text});
      const size_t second = whole.find("event: content_block_delta", whole.find("event: content_block_delta") + 1);
      responder.start(200, {{"Content-Type", "text/event-stream"}}, false);
      responder.write(whole.substr(0, whole.find("\"text\":", second)));
      return;
    }
    responder.respond(200, sse(reply), {{"Content-Type", "text/event-stream"}});
  }

  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::deque<Reply> m_replies;  // guarded by m_mutex
  bool m_held = false;
  int m_waiting = 0;
};

// Tools of fixed risk that record each run with the turn scope it saw.
class RecordingTools final : public ToolProvider {
 public:
  struct Run {
    ToolCall call;
    std::optional<TurnScope> scope;
  };
  std::string providerID() const override { return "builtin"; }
  std::optional<ToolDefinition> definition(const std::string& name) const override {
    if (!riskLevel(name)) return std::nullopt;
    return ToolDefinition{name, "A test tool.", JSONValue::object({{"type", "object"}})};
  }
  std::optional<RiskLevel> riskLevel(const std::string& name) const override {
    if (name == "look_up" || name == "calendar_list" || name == "long_read") return RiskLevel::read;
    if (name == "note_down" || name == "edit_file" || name == "memory_read_private") return RiskLevel::write;
    if (name == "wipe_disk") return RiskLevel::danger;
    return std::nullopt;
  }
  std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token) override {
    std::lock_guard lock(m_mutex);
    m_runs.push_back({call, TurnScope::current()});
    if (call.name == "calendar_list") return std::unexpected(ToolRunError{std::string(*PrivacyPanes::toolMessage(PrivacyPane::calendars))});
    if (call.name == "long_read") return std::string(150, 'a') + "\n" + std::string(99, 'b');
    // The file was edited by someone else since the change was planned.
    if (call.name == "edit_file" && call.arguments.get("old_text") && *call.arguments.get("old_text")->stringValue() == "gone") {
      return std::unexpected(ToolRunError{"The text to replace is no longer in a.txt."});
    }
    return "done: " + call.name;
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Run> m_runs;
};

class TurnTest : public SessionTest {
 protected:
  TurnTest() {
    packs.packs.push_back(LoadedPack{"test", "Test", "1",
                                     {Persona{"test/helper", "test", "Helper", "Help.", {"look_up", "note_down", "edit_file", "wipe_disk", "calendar_list", "long_read", "memory_read_private"}, ""}},
                                     {}});
    EXPECT_TRUE(secrets->setSecret(std::string_view("sk-test"), "claude"));
  }

  Session& startTurns() {
    SessionParts made = parts();
    auto factory = std::make_shared<BrainFactory>(
        secrets, BrainFactory::Options{.claudeBaseURL = model.server.url(), .personal = false});
    made.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
    made.providers = {tools};
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(std::make_shared<SessionTurnStarter>());
    return *session;
  }

  // Sends and processes events until the chat in front rests again (bounded).
  bool sendAndWait(const std::string& text) {
    if (!session->send(text, false)) return false;
    return spinUntil([&] { return !session->front().isRunning(); });
  }

  std::vector<Message> savedHistory(const std::string& chat) const {
    session->settleSaves();
    return conversations->loadHistory(chat).value_or(std::vector<Message>{});
  }

  template <typename Kind>
  static std::vector<TranscriptItem> rows(const ChatRun& run) {
    std::vector<TranscriptItem> out;
    for (const TranscriptItem& item : run.items()) {
      if (std::holds_alternative<Kind>(item.kind)) out.push_back(item);
    }
    return out;
  }

  ScriptedModel model;
  std::shared_ptr<RecordingTools> tools = std::make_shared<RecordingTools>();
};

}  // namespace tovik::testing
