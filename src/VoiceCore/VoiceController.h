#pragma once
// VoiceController runs the spoken conversation: records while the talk key is held,
// transcribes the recording within a time limit and hands the text on, speaks reply text
// sentence by sentence while it streams, and keeps a short notice for the user. Engines
// come in through the contracts of VoiceContracts.h, app knowledge through the hooks.
//
// Thread-safe: one lock guards the observed values and the bookkeeping; it is never held
// across a call out. Presses and releases run one after another on the controller's own
// worker thread; timers run on its timer thread (each of the two starts at its first use,
// not with the controller); the transcription runs on a thread of its own; reply text is
// cut into sentences and queued on a feeder thread (started at its first use too), so the reply
// calls only hold it and return. Hooks are called from those threads (and from the callers of the reply calls), so
// they must be thread-safe. `onChange` is called, outside the lock, after `state`, `level`
// or `notice` took a new value; the app layer hops to its main thread from there.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VoiceCore/SentenceChunker.h"
#include "VoiceCore/SerialWorker.h"
#include "VoiceCore/SpeechQueue.h"
#include "VoiceCore/VoiceContracts.h"
#include "VoiceCore/VoiceTypes.h"

namespace tovik {

class VoiceController {
 public:
  struct Hooks {
    // False: voice input is not available now (a press only clears the notice and silences).
    std::function<bool()> isReady = [] { return true; };
    // An assistant turn is running; listening is then refused unless it awaits an answer.
    std::function<bool()> isTurnRunning = [] { return false; };
    // Reply text is spoken only while true; asked at every use.
    std::function<bool()> speakReplies = [] { return true; };
    // A transcriber for one recording; asked once per recording.
    std::function<std::shared_ptr<Transcriber>()> makeTranscriber;
    // Takes the recognised text; called after the state has returned to idle.
    std::function<void(const std::string&)> send = [](const std::string&) {};
    // A reason that forbids listening now.
    std::function<std::optional<VoiceError>()> readinessProblem = [] { return std::optional<VoiceError>(); };
    // The running turn waits for the user's spoken answer.
    std::function<bool()> isAwaitingAnswer = [] { return false; };
  };

  struct Options {
    // The longest recording kept.
    std::chrono::steady_clock::duration maxRecording = std::chrono::seconds(120);
    // The longest time a transcription may take.
    std::chrono::steady_clock::duration transcriptionTimeout = std::chrono::seconds(120);
    // How long a timed notice stays.
    std::chrono::steady_clock::duration noticeLifetime = std::chrono::seconds(4);
    // Runs `job` once `delay` has passed, for a timed notice; the timer thread when unset.
    std::function<void(std::chrono::steady_clock::duration delay, std::function<void()> job)> noticeTimer;
    // Told after an observed value changed.
    std::function<void()> onChange = [] {};
  };

  // Samples below this count (0.4 s at 16 kHz), or with a peak not above `kSilencePeak`,
  // are not transcribed.
  static constexpr size_t kMinimumSamples = 6400;
  static constexpr float kSilencePeak = 0.02f;
  // Reply text not yet cut into sentences is held to this many bytes: the speech queue holds
  // far less, so a flood beyond it could never be heard anyway.
  static constexpr size_t kInboxLimit = 256 * 1024;

  VoiceController(std::shared_ptr<Microphone> microphone, std::shared_ptr<Speaker> speaker, Hooks hooks,
                  Options options);
  // Waits for the running step; drops the steps not yet started.
  ~VoiceController();
  VoiceController(const VoiceController&) = delete;
  VoiceController& operator=(const VoiceController&) = delete;

  VoiceState state() const;
  float level() const;
  std::optional<VoiceNotice> notice() const;

  // Chain one press or release step and return at once; steps run strictly in call order.
  void talkPressed();
  void talkReleased();
  // The steps themselves; blocking. May be called directly.
  void beginListening();
  void endListening();
  // Waits until every chained step has finished. Requires: not called from a hook.
  void settle();

  // Spoken replies.
  void stopSpeaking();
  void beginSpokenReply();
  void replyDelta(std::string_view text);
  void replyBreak();
  void say(std::string_view text);
  void speakRepliesChanged();

  void show(VoiceNotice notice);
  void clearNotice();

 private:
  struct Alive;

  void post(std::optional<VoiceNotice> notice);
  void updateLevel(float value);
  void recordingCapReached(int recording);
  // The microphone went away mid-recording: listening ends with a notice, nothing is sent.
  void microphoneLost(int recording);
  void finishRecording();
  void dismissSpeech();
  // Adds a spoken-reply step to the inbox and has the feeder take it.
  void feed(std::string text, bool isBreak, bool isSaid, bool speak);
  // The feeder's job: cuts and queues what the inbox holds, a slice at a time.
  void drainInbox();
  void activityChanged(bool active);
  void speechUnheard();
  void setState(VoiceState state);
  std::expected<std::string, VoiceFailure> transcribeWithTimeout(std::shared_ptr<Transcriber> transcriber,
                                                                 std::vector<float> samples);

  const std::shared_ptr<Microphone> m_microphone;
  const Hooks m_hooks;
  const Options m_options;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex:
  VoiceState m_state = VoiceState::idle;
  float m_level = 0;
  std::optional<VoiceNotice> m_notice;
  // Reply text waiting for the feeder, in the order given; held to kInboxLimit bytes.
  struct Fed {
    std::string text;
    bool isBreak = false;  // ends the reply: what the chunker holds is given out
    bool isSaid = false;   // a text said whole, not a piece of the reply
    bool speak = true;     // false: a break that only empties the chunker
    uint64_t epoch = 0;    // the chunker is emptied when this changes
    uint64_t stops = 0;    // the queue's stop count when given
  };
  std::deque<Fed> m_inbox;
  size_t m_inboxBytes = 0;
  bool m_feeding = false;
  uint64_t m_epoch = 0;
  bool m_microphoneRunning = false;
  bool m_releasePending = false;
  int m_noticeID = 0;
  int m_recordingID = 0;
  std::optional<uint64_t> m_capTimer;
  bool m_speechDismissed = false;

  std::shared_ptr<Alive> m_alive;
  std::stop_source m_closing;
  SpeechQueue m_queue;
  detail::TimerQueue m_timers;
  // The feeder's own, touched only by its jobs.
  SentenceChunker m_chunker;
  uint64_t m_chunkerEpoch = 0;
  detail::SerialWorker m_feeder;  // before the chain: its jobs use the queue and the chunker
  detail::SerialWorker m_chain;  // last: destroyed first, while everything it uses lives
};

}  // namespace tovik
