#include "TovikKit/session/AppPost.h"
#include "TovikKit/shell/AppController.h"

#include <QDBusConnection>

#include "TovikKit/shell/ScreenReaderWatch.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <QApplication>

#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/ChatVoiceAdapter.h"

// Voice: the controller and the facts its threads read.
namespace tovik {

namespace fs = std::filesystem;

namespace {

class NoMicrophone final : public Microphone {
 public:
  std::expected<void, VoiceFailure> start(std::function<void(float)>) override {
    return std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, "no microphone engine in this build"));
  }
  std::vector<float> stop() override { return {}; }
};

class SilentSpeaker final : public Speaker {
 public:
  bool speak(const std::string&) override { return true; }
  void stop() override {}
};

class NoTranscriber final : public Transcriber {
 public:
  std::expected<void, VoiceFailure> prepare(std::stop_token) override {
    return std::unexpected(VoiceFailure::other("no speech recognizer in this build"));
  }
  std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>&, std::stop_token) override {
    return std::unexpected(VoiceFailure::other("no speech recognizer in this build"));
  }
};

}  // namespace

void AppController::buildVoice() {
  auto facts = m_voiceFacts;
  QPointer<AppController> self(this);
  auto transcriber = m_env.views.transcriber;
  VoiceController::Hooks hooks;
  hooks.isReady = [facts] { return facts->ready.load(); };
  hooks.isTurnRunning = [facts] { return facts->turnRunning.load(); };
  hooks.speakReplies = [facts] { return facts->speakReplies.load(); };
  // The real engines on a desktop; tests hand in their own or run without.
  if (m_env.desktop && !transcriber && !m_env.views.microphone && !m_env.views.speaker) {
    m_appVoice = std::make_unique<AppVoice>(*m_session);
  }
  AppVoice* engines = m_appVoice.get();
  hooks.makeTranscriber = [transcriber, engines]() -> std::shared_ptr<Transcriber> {
    if (transcriber) return transcriber();
    if (engines) return engines->currentTranscriber();
    return std::make_shared<NoTranscriber>();
  };
  if (engines) hooks.readinessProblem = [engines] { return engines->voiceProblem(); };
  hooks.isAwaitingAnswer = [facts] { return facts->awaitingAnswer.load(); };
  hooks.send = [self](const std::string& text) {
    appPost(
        [self, text] {
          if (!self || !self->m_session) return;
          if (self->m_session->answerApproval(text)) return;
          if (self->m_session->send(text, true)) return;
          if (self->m_voice) self->m_voice->show(VoiceNotice::stillWorking());
        });
  };
  std::shared_ptr<Microphone> microphone = m_env.views.microphone ? m_env.views.microphone()
                                           : engines                ? engines->microphone()
                                                                    : std::make_shared<NoMicrophone>();
  std::shared_ptr<Speaker> speaker = m_env.views.speaker ? m_env.views.speaker()
                                     : engines           ? engines->speaker()
                                                         : std::make_shared<SilentSpeaker>();
  m_chatVoice = new ChatVoiceAdapter(this);
  // The facts are otherwise brought up to date at the idle tick: a press just after a reply's
  // turn ended would be told the assistant is still working.
  m_chatVoice->beforeTalk = [self] { if (self) self->refreshVoiceFacts(); };
  m_voice = std::make_shared<VoiceController>(microphone, speaker, hooks,
                                              VoiceController::Options{.maxRecording = std::chrono::seconds(120),
                                                                       .transcriptionTimeout = std::chrono::seconds(120),
                                                                       .noticeLifetime = std::chrono::seconds(4),
                                                                       .onChange = m_chatVoice->changeRelay()});
  std::weak_ptr<VoiceController> voice = m_voice;
  m_chatVoice->attach(voice);
  // A damaged natural voice is told in the chat when found, and again at each spoken reply
  // while it lasts: the system voice reading instead says nothing of it.
  if (engines) {
    engines->onNaturalVoiceTrouble([voice, engines] {
      if (auto v = voice.lock(); v && engines->naturalVoiceTrouble()) v->show(VoiceNotice::naturalVoiceDamaged());
    });
  }
  // The orb's mood follows the voice as it changes, not at the next idle tick.
  QObject::connect(m_chatVoice, &ChatVoice::changed, this, [self] { if (self) self->updateOrb(); });
  m_session->speechHooks = SpeechHooks{
      .delta = [voice](const std::string& text) { if (auto v = voice.lock()) v->replyDelta(text); },
      .flush = [voice] { if (auto v = voice.lock()) v->replyBreak(); },
      .stop = [voice] { if (auto v = voice.lock()) v->stopSpeaking(); },
      .begin = [voice, engines] {
        if (engines) engines->warmUp();
        if (auto v = voice.lock()) {
          v->beginSpokenReply();
          if (engines && engines->naturalVoiceTrouble()) v->show(VoiceNotice::naturalVoiceDamaged());
        }
      },
      .say = [voice](const std::string& text) { if (auto v = voice.lock()) v->say(text); },
  };
  if (m_env.desktop) {
    m_screenReader = new ScreenReaderWatch(QDBusConnection::sessionBus(), this);
    connect(m_screenReader, &ScreenReaderWatch::changed, this, [self] {
      if (!self) return;
      self->refreshVoiceFacts();
      // A screen reader that starts takes over from a reply being read.
      if (self->m_voice) self->m_voice->speakRepliesChanged();
    });
  }
  refreshVoiceFacts();
}

void AppController::talkPressed() {
  // The panel's control takes this way too: the facts are brought up to date in one place.
  if (m_chatVoice) m_chatVoice->talkPressed();
}

void AppController::refreshVoiceFacts() {
  if (!m_session) return;
  m_voiceFacts->ready = !m_session->needsSetup();
  // One voice reads a reply: a screen reader that runs is handed every reply as it arrives, so
  // the program's own voice keeps still while it runs.
  m_voiceFacts->speakReplies = m_session->settings().speakReplies && !(m_screenReader && m_screenReader->running());
  m_voiceFacts->turnRunning = m_session->isRunning(m_session->settings().activeSessionID);
  m_voiceFacts->awaitingAnswer = m_session->awaitsSpokenAnswer();
}

}  // namespace tovik
