#pragma once
// AppVoice: the voice engines of a run behind the voice controller: the microphone, the
// recognizers (PocketSphinx, or Whisper when chosen and downloaded), the system voice, the
// natural voice through its helper program, and the two downloads. The engines call back
// from their own threads, so what they read of the settings is copied here on the main
// thread (refresh) and read under a lock. Building it starts no thread: each engine starts
// its own at first use, and the first listing of the system voices starts from the event
// loop, once the launch that built it is through.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "Storage/AppSettings.h"
#include "TovikKit/voice/SystemSpeaker.h"
#include "TovikKit/voice/VoiceCatalog.h"
#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class Session;
class LiveMicrophone;
class VoiceHelper;
class SamplePlayer;
class NaturalSpeaker;
class WhisperDownloads;
class WhisperTranscribers;
class NaturalVoiceDownload;

class AppVoice {
 public:
  // `voices` lists the system's voices for the catalog, on a thread of the catalog's own.
  explicit AppVoice(Session& session, VoiceCatalog::Lister voices = &SystemSpeaker::installedVoices);
  ~AppVoice();

  std::shared_ptr<Microphone> microphone() const;
  std::shared_ptr<Speaker> speaker() const;
  // The transcriber for the next recording under the current settings.
  std::shared_ptr<Transcriber> currentTranscriber();
  std::optional<VoiceError> voiceProblem() const;
  // Loads the chosen Whisper model ahead of use, when it is chosen and on disk.
  void prewarmWhisper();
  // Says the preview sentence in the voice replies are read in. When nothing could say it,
  // `speechProblem` says why from then on; the voice watchers are told when it is done.
  void previewVoice();
  // Why replies cannot be read aloud, as the voice pane says it: the sample could not be
  // heard, or the system voices' service did not answer its last listing; none otherwise.
  std::optional<std::string> speechProblem() const;
  // Why the natural voice, wanted and installed, cannot speak: a file of it is damaged
  // (missing or cut, or refused by its helper); none otherwise.
  std::optional<std::string> naturalVoiceTrouble() const;
  // Calls `found` on the main thread whenever the helper refuses the natural voice's files.
  void onNaturalVoiceTrouble(std::function<void()> found);
  // Lets the natural voice's helper start before a spoken reply.
  void warmUp();
  // Ends the helper program (quit, relaunch, reset); bounded.
  void shutDown();
  // Copies what the engines read of the settings (main thread).
  void refresh(const AppSettings& settings);

  // Calls `changed` on the main thread whenever a listing of the system voices changed them.
  void watchVoices(std::function<void()> changed);

  WhisperDownloads* whisperDownloads() const { return m_whisperDownloads.get(); }
  NaturalVoiceDownload* naturalVoice() const { return m_naturalVoice.get(); }
  VoiceCatalog* catalog() const { return m_catalog.get(); }

 private:
  struct Facts {
    std::string recognizer;
    std::string whisperModel;
    std::string speakingVoice;
    bool naturalVoice = false;
    std::map<std::string, std::string> pronunciations;
  };
  // Shared with the engines' callbacks: a preview still being said once the stack is gone
  // reads them, not the stack.
  struct SharedFacts {
    Facts get() const {
      std::lock_guard held(lock);
      return facts;
    }
    mutable std::mutex lock;
    Facts facts;  // guarded by lock
  };
  Facts facts() const { return m_facts->get(); }

  Session& m_session;
  const std::shared_ptr<SharedFacts> m_facts = std::make_shared<SharedFacts>();
  std::shared_ptr<VoiceCatalog> m_catalog;
  std::shared_ptr<LiveMicrophone> m_microphone;
  std::shared_ptr<SystemSpeaker> m_system;
  std::shared_ptr<VoiceHelper> m_helper;
  std::shared_ptr<SamplePlayer> m_player;
  std::shared_ptr<NaturalSpeaker> m_speaker;
  std::unique_ptr<WhisperTranscribers> m_transcribers;
  std::unique_ptr<WhisperDownloads> m_whisperDownloads;
  std::shared_ptr<NaturalVoiceDownload> m_naturalVoice;
  std::vector<std::function<void()>> m_voiceWatchers;  // main thread only
  // Whether the last sample could not be heard; shared with the preview's thread.
  std::shared_ptr<std::atomic<bool>> m_sampleUnheard = std::make_shared<std::atomic<bool>>(false);
  // Tells the voice watchers on the main thread; any thread.
  std::function<void()> m_tellWatchers;
  std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
  std::function<void()> m_troubleFound;  // main thread only
};

}  // namespace tovik
