#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QLocale>
#include <QDir>
#include <QVBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/Migration.h"
#include "TovikKit/shell/ResetSheet.h"
#include "TovikKit/shell/RunningPrograms.h"
#include "TovikKit/shell/WithDeadline.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/ChatVoiceAdapter.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/YourMemoryView.h"
#include "BuiltinTools/LiveCalendar.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/planner/CalendarAgendaSource.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/PlannerExecutors.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/planner/TodayView.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/shell/ScreenLockWatch.h"
#include "AssistantCore/TurnScope.h"
#include "Brains/AgentLocators.h"
#include "Brains/AgentProcess.h"
#include "Brains/AntigravityBrain.h"
#include "Brains/AntigravityHost.h"
#include "Brains/ClaudeCodeBrain.h"
#include "Brains/ClaudeCodeHost.h"
#include "Brains/LocalToolServer.h"
#include "BuiltinTools/DeveloperTools.h"
#include "BuiltinTools/LiveBuiltinTools.h"
#include "BuiltinTools/LiveGit.h"
#include "MemoryDoor/ChatPlace.h"
#include "PackKit/PackLoader.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/projects/DBusNotifications.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/HotKeyPreset.h"
#include "TovikKit/shell/OwnerCheck.h"
#include "TovikKit/shell/PrivacySettings.h"
#include "TovikKit/shell/SignInLinks.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/shell/TalkKey.h"
#include "TovikKit/shell/UserHome.h"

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
  void speak(const std::string&) override {}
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
    QMetaObject::invokeMethod(
        qApp,
        [self, text] {
          if (!self || !self->m_session) return;
          if (self->m_session->answerApproval(text)) return;
          if (self->m_session->send(text, true)) return;
          if (self->m_voice) self->m_voice->show(VoiceNotice::stillWorking());
        },
        Qt::QueuedConnection);
  };
  std::shared_ptr<Microphone> microphone = m_env.views.microphone ? m_env.views.microphone()
                                           : engines                ? engines->microphone()
                                                                    : std::make_shared<NoMicrophone>();
  std::shared_ptr<Speaker> speaker = m_env.views.speaker ? m_env.views.speaker()
                                     : engines           ? engines->speaker()
                                                         : std::make_shared<SilentSpeaker>();
  m_chatVoice = new ChatVoiceAdapter(this);
  m_voice = std::make_shared<VoiceController>(microphone, speaker, hooks,
                                              VoiceController::Options{.maxRecording = std::chrono::seconds(120),
                                                                       .transcriptionTimeout = std::chrono::seconds(120),
                                                                       .noticeLifetime = std::chrono::seconds(4),
                                                                       .onChange = m_chatVoice->changeRelay()});
  std::weak_ptr<VoiceController> voice = m_voice;
  m_chatVoice->attach(voice);
  m_session->speechHooks = SpeechHooks{
      .delta = [voice](const std::string& text) { if (auto v = voice.lock()) v->replyDelta(text); },
      .flush = [voice] { if (auto v = voice.lock()) v->replyBreak(); },
      .stop = [voice] { if (auto v = voice.lock()) v->stopSpeaking(); },
      .begin = [voice, engines] {
        if (engines) engines->warmUp();
        if (auto v = voice.lock()) v->beginSpokenReply();
      },
      .say = [voice](const std::string& text) { if (auto v = voice.lock()) v->say(text); },
  };
  refreshVoiceFacts();
}

void AppController::refreshVoiceFacts() {
  if (!m_session) return;
  m_voiceFacts->ready = !m_session->needsSetup();
  m_voiceFacts->speakReplies = m_session->settings().speakReplies;
  m_voiceFacts->turnRunning = m_session->isRunning(m_session->settings().activeSessionID);
  m_voiceFacts->awaitingAnswer = m_session->awaitsSpokenAnswer();
}

}  // namespace tovik
