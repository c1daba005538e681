#pragma once
// The chat panel over a real Session: real settings, conversation files and chat files in a
// temporary folder, the real turn engine and agent loop, and an OpenAI-compatible model
// server on 127.0.0.1 that streams its scripted replies as Server-Sent Events.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <tuple>

#include <QLineEdit>

#include "TurnFixture.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/chat/ChatPanelModel.h"

namespace tovik::testing {

// One reply of the OpenAI-compatible model.
struct ChatReply {
  std::string text;
  // Tool calls: id, name, JSON arguments.
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  // Pieces the text is streamed in.
  int pieces = 2;
};

inline std::string chunk(const JSONValue& delta, const std::optional<std::string>& finish) {
  JSONValue choice = JSONValue::object({{"index", 0}, {"delta", delta}});
  if (finish) choice = JSONValue::object({{"index", 0}, {"delta", delta}, {"finish_reason", *finish}});
  return "data: " + JSONValue::object({{"id", "c1"}, {"choices", JSONValue::array({choice})}}).serialized() + "\n\n";
}

class OpenAIModel {
 public:
  OpenAIModel()
      : server([this](const test::HTTPRequest& request, test::HTTPResponder& responder) { serve(request, responder); }) {}

  void script(std::vector<ChatReply> replies) {
    std::lock_guard lock(m_mutex);
    for (ChatReply& reply : replies) m_replies.push_back(std::move(reply));
  }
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
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.body);
    return out;
  }
  std::string address() const { return server.url() + "/v1"; }

  test::TestHTTPServer server;

 private:
  void serve(const test::HTTPRequest&, test::HTTPResponder& responder) {
    ChatReply reply;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, responder.stopToken(), [&] { return !m_held; });
      if (m_replies.empty()) {
        reply = ChatReply{"(nothing scripted)"};
      } else {
        reply = std::move(m_replies.front());
        m_replies.pop_front();
      }
    }
    responder.start(200, {{"Content-Type", "text/event-stream"}});
    responder.write(chunk(JSONValue::object({{"role", "assistant"}}), std::nullopt));
    const size_t size = reply.text.size();
    const size_t step = std::max<size_t>(1, size / std::max(1, reply.pieces));
    for (size_t at = 0; at < size; at += step) {
      responder.write(chunk(JSONValue::object({{"content", reply.text.substr(at, step)}}), std::nullopt));
    }
    int index = 0;
    for (const auto& [id, name, arguments] : reply.calls) {
      const JSONValue call = JSONValue::object(
          {{"index", index++},
           {"id", id},
           {"type", "function"},
           {"function", JSONValue::object({{"name", name}, {"arguments", arguments}})}});
      responder.write(chunk(JSONValue::object({{"tool_calls", JSONValue::array({call})}}), std::nullopt));
    }
    responder.write(chunk(JSONValue::object({}), reply.calls.empty() ? "stop" : "tool_calls"));
    // The usage chunk servers send last when asked to.
    responder.write("data: " +
                    JSONValue::object({{"id", "c1"},
                                       {"choices", JSONValue::array({})},
                                       {"usage", JSONValue::object({{"prompt_tokens", 1234}, {"completion_tokens", 20}})}})
                        .serialized() +
                    "\n\n");
    responder.write("data: [DONE]\n\n");
    responder.finish();
  }

  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::deque<ChatReply> m_replies;  // guarded by m_mutex
  bool m_held = false;
};

// Terminal tabs as plain values, behind the panel's contract.
class ListTerminals final : public ChatTerminals {
 public:
  std::vector<TerminalLabel> labels() const override { return list; }
  std::optional<std::string> shown() const override { return shownID; }
  void setShown(std::optional<std::string> id) override {
    shownID = std::move(id);
    emit changed();
  }
  std::string add() override {
    const std::string id = "terminal-" + std::to_string(++made);
    list.push_back({id, made == 1 ? "Terminal" : "Terminal " + std::to_string(made)});
    shownID = id;
    emit changed();
    return id;
  }
  void close(const std::string& id) override {
    const auto found = std::ranges::find(list, id, &TerminalLabel::id);
    if (found == list.end()) return;
    const auto at = found - list.begin();
    list.erase(found);
    if (shownID == id) {
      shownID = list.empty() ? std::nullopt
                             : std::optional<std::string>(list[std::min<size_t>(at, list.size() - 1)].id);
    }
    emit changed();
  }
  bool isRunning(const std::string&) const override { return false; }
  // With `fields`, each view is a command field named after its tab, as the real view
  // passes its focus on to its field.
  QWidget* makeView(const std::string& id, QWidget* parent) override {
    if (!fields) return nullptr;
    auto* view = new QWidget(parent);
    auto* field = new QLineEdit(view);
    field->setObjectName(QString::fromStdString(id));
    view->setFocusProxy(field);
    return view;
  }

  bool fields = false;
  std::vector<TerminalLabel> list;
  std::optional<std::string> shownID;
  int made = 0;
};

// The voice controller's state as plain values, recording what the panel asked of it.
class ScriptedVoice final : public ChatVoice {
 public:
  VoiceState state() const override { return current; }
  double level() const override { return input; }
  std::optional<VoiceMessage> notice() const override { return message; }
  void stopSpeaking() override { calls.push_back("stopSpeaking"); }
  void clearNotice() override { calls.push_back("clearNotice"); }
  void talkPressed() override { calls.push_back("talkPressed"); }
  void talkReleased() override { calls.push_back("talkReleased"); }
  void speakRepliesChanged() override { calls.push_back("speakRepliesChanged"); }
  void set(VoiceState state) {
    current = state;
    emit changed();
  }

  VoiceState current = VoiceState::idle;
  double input = 0;
  std::optional<VoiceMessage> message;
  std::vector<std::string> calls;
};

class ChatTest : public TurnTest {
 protected:
  // A session talking to the loopback OpenAI-compatible model, with the panel's model over it.
  ChatPanelModel& startChat(const std::function<void(AppSettings&)>& more = {}) {
    Session& s = startSession();
    const std::string address = openAI.address();
    s.updateSettings([address, more](AppSettings& settings) {
      settings.backend = "openai";
      settings.openAIBaseURL = address;
      settings.model = "m";
      if (more) more(settings);
    });
    spin();
    panel = std::make_unique<ChatPanelModel>(panelParts());
    return *panel;
  }

  // As TurnTest::startTurns, with the real chat files of intake when `realFiles` is set.
  Session& startSession() {
    SessionParts made = parts();
    auto factory = std::make_shared<BrainFactory>(
        secrets, BrainFactory::Options{.claudeBaseURL = model.server.url(), .personal = false});
    made.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
    made.providers = {tools};
    if (realFiles) made.chatFiles = std::make_shared<IntakeChatFiles>(*conversations);
    if (wrapFiles) made.chatFiles = wrapFiles(made.chatFiles);
    if (loadChatsOff) made.loadChatsOff = loadChatsOff;
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(std::make_shared<SessionTurnStarter>());
    return *session;
  }

  ChatPanelParts panelParts() {
    ChatPanelParts made;
    made.session = session.get();
    made.voice = &voice;
    made.terminals = &terminals;
    made.openSettings = [this] { ++settingsOpened; };
    made.hour = [this] { return hour; };
    made.clipboardData = clipboardData;
    made.programMenu = programMenu;
    made.privateOpen = [this] { return privateOpen; };
    made.showPrivate = [this] { ++ownerAsked; };
    return made;
  }

  // Sends the draft and waits until the chat in front rests (or waits for an approval).
  bool submitAndWait() {
    panel->submit();
    return spinUntil([&] { return !session->front().isRunning() || session->front().pendingApproval(); });
  }

  ~ChatTest() override { panel.reset(); }

  OpenAIModel openAI;
  ListTerminals terminals;
  ScriptedVoice voice;
  int settingsOpened = 0;
  int hour = 9;
  // Fills the header's menu of the tray's entries, when set.
  std::function<void(QMenu*)> programMenu;
  bool realFiles = false;
  // Reads stored chats off the main thread through this when set.
  std::function<void(std::function<void()>)> loadChatsOff;
  // Puts a store around the session's chat files when set.
  std::function<std::shared_ptr<ChatFileStore>(std::shared_ptr<ChatFileStore>)> wrapFiles;
  // The panel's clipboard reader when set.
  std::function<std::optional<std::string>(const std::string&, int64_t, std::stop_token)> clipboardData;
  std::unique_ptr<ChatPanelModel> panel;
};

}  // namespace tovik::testing
