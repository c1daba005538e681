#include "TovikKit/shell/AppVoice.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pthread.h>

#include <thread>

#include "KokoroVoice/KokoroStore.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/voice/LiveMicrophone.h"
#include "TovikKit/voice/NaturalSpeaker.h"
#include "TovikKit/voice/NaturalVoiceDownload.h"
#include "TovikKit/voice/SamplePlayer.h"
#include "TovikKit/voice/SpokenWords.h"
#include "TovikKit/voice/SystemSpeaker.h"
#include "TovikKit/voice/SystemTranscriber.h"
#include "TovikKit/voice/VoiceCatalog.h"
#include "TovikKit/voice/VoiceHelper.h"
#include "TovikKit/voice/VoiceMessages.h"
#include "TovikKit/voice/WhisperDownloads.h"
#include "TovikKit/voice/WhisperTranscribers.h"
#include "WhisperEngine/WhisperModelStore.h"

namespace tovik {

namespace {
constexpr const char* kPreview = "Hello. This is how I sound when I read a reply to you.";
}

AppVoice::AppVoice(Session& session, VoiceCatalog::Lister voices) : m_session(session) {
  refresh(session.settings());
  m_tellWatchers = [this, life = std::weak_ptr<bool>(m_life)] {
    appPost([this, life] {
      if (life.expired()) return;
      const auto watchers = m_voiceWatchers;
      for (const auto& changed : watchers) changed();
    });
  };
  // Every listing is told, also one that found the same nothing: whether the service answered
  // is news to the voice pane.
  m_catalog = std::make_shared<VoiceCatalog>([voices = std::move(voices), tell = m_tellWatchers] {
    auto listed = voices ? voices() : std::vector<VoiceOption>{};
    tell();
    return listed;
  });
  // Nothing is listed at launch: listing starts speech-dispatcher, with its synthesizers,
  // and keeps its client library in memory. The voice picker lists when it is shown; the
  // first text said with a system voice waits for a first listing.

  m_microphone = std::make_shared<LiveMicrophone>();
  std::weak_ptr<VoiceCatalog> catalog = m_catalog;
  m_system = std::make_shared<SystemSpeaker>(
      [facts = m_facts, catalog]() -> std::optional<std::string> {
        const auto held = catalog.lock();
        if (!held) return std::nullopt;
        return VoiceCatalog::resolve(facts->get().speakingVoice, held->installed());
      },
      &SystemSpeaker::systemLibrary,
      [catalog](std::stop_token stop) {
        const auto held = catalog.lock();
        return held ? held->awaitInstalled(std::move(stop)) : std::vector<VoiceOption>{};
      });
  VoiceHelper::Options helperOptions;
  // The helper's reason is in the log already; the pane and the chat are told.
  helperOptions.damaged = [this, life = std::weak_ptr<bool>(m_life), tell = m_tellWatchers](const std::string&) {
    tell();
    appPost([this, life] {
      if (!life.expired() && m_troubleFound) m_troubleFound();
    });
  };
  m_helper = std::make_shared<VoiceHelper>(VoiceHelper::bundled(), AppPaths::naturalVoice(), helperOptions);
  m_player = std::make_shared<SamplePlayer>(std::chrono::seconds(3));
  m_naturalVoice = std::make_shared<NaturalVoiceDownload>(KokoroStore(AppPaths::naturalVoice()));
  NaturalVoiceDownload* natural = m_naturalVoice.get();
  // The speaker may outlive this stack on a preview's thread: it holds only shared parts.
  m_speaker = std::make_shared<NaturalSpeaker>(
      m_helper, m_player, m_system,
      [facts = m_facts, download = std::weak_ptr<NaturalVoiceDownload>(m_naturalVoice)] {
        const auto held = download.lock();
        return held && facts->get().naturalVoice && held->isDownloaded() && VoiceHelper::bundled().has_value();
      },
      [facts = m_facts](const std::string& text) { return SpokenWords::respelled(text, facts->get().pronunciations); });

  // The natural voice holds the same runtime library as every model: a model's download
  // copies it from there, checked, instead of fetching its archive again.
  WhisperModelDownloader::Options fromVoice;
  fromVoice.otherCopies = {AppPaths::naturalVoice()};
  WhisperModelStore store(AppPaths::models(), std::make_shared<WhisperModelDownloader>(std::move(fromVoice)));
  m_transcribers = std::make_unique<WhisperTranscribers>(store, [] { return std::make_shared<SystemTranscriber>(); });
  m_whisperDownloads = std::make_unique<WhisperDownloads>(store);
  m_whisperDownloads->setOnChange([this](WhisperModel) {
    m_transcribers->drop();
    prewarmWhisper();
  });
  m_naturalVoice->setOnChange([this, natural] {
    m_helper->shutDown();
    const bool downloaded = natural->isDownloaded();
    m_session.updateSettings([downloaded](AppSettings& settings) { settings.naturalVoice = downloaded; });
  });
}

AppVoice::~AppVoice() {
  m_life.reset();
  // A preview being said ends; its thread holds what it still reads.
  m_speaker->stop();
  m_whisperDownloads.reset();
  m_naturalVoice->setOnChange({});
  m_naturalVoice.reset();
  if (m_helper) m_helper->shutDown();
}

void AppVoice::refresh(const AppSettings& settings) {
  std::lock_guard held(m_facts->lock);
  m_facts->facts = Facts{settings.speechRecognizer, settings.whisperModel, settings.speakingVoice, settings.naturalVoice,
                  settings.pronunciations};
}

std::shared_ptr<Microphone> AppVoice::microphone() const { return m_microphone; }
std::shared_ptr<Speaker> AppVoice::speaker() const { return m_speaker; }

std::shared_ptr<Transcriber> AppVoice::currentTranscriber() {
  const Facts now = facts();
  return m_transcribers->current(now.recognizer, now.whisperModel);
}

std::optional<VoiceError> AppVoice::voiceProblem() const {
  const Facts now = facts();
  return m_transcribers->problem(now.recognizer, now.whisperModel);
}

void AppVoice::prewarmWhisper() {
  const Facts now = facts();
  if (now.recognizer != "whisper" || voiceProblem()) return;
  m_transcribers->prewarm(now.recognizer, now.whisperModel);
}

void AppVoice::previewVoice() {
  // Off the main thread: speaking blocks until the sentence has been said.
  std::thread([speaker = m_speaker, unheard = m_sampleUnheard, tell = m_tellWatchers] {
    // Named, so a stack dump (and a test) can tell it.
    pthread_setname_np(pthread_self(), "voice-preview");
    speaker->stop();
    *unheard = !speaker->speak(kPreview);
    tell();
  }).detach();
}

std::optional<std::string> AppVoice::naturalVoiceTrouble() const {
  if (!facts().naturalVoice || !VoiceHelper::bundled()) return std::nullopt;
  if (KokoroStore(AppPaths::naturalVoice()).damagedFile() || m_helper->damage()) return VoiceMessages::naturalVoiceDamaged();
  return std::nullopt;
}

void AppVoice::onNaturalVoiceTrouble(std::function<void()> found) { m_troubleFound = std::move(found); }

std::optional<std::string> AppVoice::speechProblem() const {
  if (*m_sampleUnheard) return "The sample couldn't be played: no speech service or sound output answered.";
  if (auto trouble = naturalVoiceTrouble()) return trouble;
  if (SystemSpeaker::serviceAnswered() == false) {
    return "The system voices can't be reached: speech-dispatcher didn't answer.";
  }
  return std::nullopt;
}

void AppVoice::watchVoices(std::function<void()> changed) { m_voiceWatchers.push_back(std::move(changed)); }

void AppVoice::warmUp() { m_speaker->warmUp(); }

// On quit: a piece being made is not waited for, so quitting stays well within two seconds.
void AppVoice::shutDown() { m_helper->shutDown(std::chrono::milliseconds(200)); }

}  // namespace tovik
