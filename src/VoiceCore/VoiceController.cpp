#include "VoiceCore/VoiceController.h"

#include <cmath>
#include <condition_variable>
#include <thread>

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"
#include "VoiceCore/SpeakableText.h"

namespace tovik {

// Lets callbacks handed to engines outlive the controller safely.
struct VoiceController::Alive {
  std::mutex mutex;
  VoiceController* controller = nullptr;  // guarded by mutex; null once it is gone
};

VoiceController::VoiceController(std::shared_ptr<Microphone> microphone, std::shared_ptr<Speaker> speaker,
                                 Hooks hooks, Options options)
    : m_microphone(std::move(microphone)),
      m_hooks(std::move(hooks)),
      m_options(std::move(options)),
      m_alive(std::make_shared<Alive>()),
      m_queue(std::move(speaker)) {
  m_alive->controller = this;
  m_queue.setOnActiveChange([this](bool active) { activityChanged(active); });
  m_queue.setOnUnheard([this] { speechUnheard(); });
  m_microphone->watchLoss([alive = m_alive] {
    std::lock_guard lock(alive->mutex);
    VoiceController* controller = alive->controller;
    if (!controller) return;
    // The loss belongs to the recording under way when it was told: by the time the chain
    // gets to it, that one may have ended and another begun, which it must leave alone.
    int recording;
    {
      std::lock_guard stateLock(controller->m_mutex);
      recording = controller->m_recordingID;
    }
    controller->m_chain.post([controller, recording] { controller->microphoneLost(recording); });
  });
}

VoiceController::~VoiceController() {
  {
    std::lock_guard lock(m_alive->mutex);
    m_alive->controller = nullptr;
  }
  // A step waiting for a transcription gives up at once instead of at its time limit.
  m_closing.request_stop();
}

VoiceState VoiceController::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

float VoiceController::level() const {
  std::lock_guard lock(m_mutex);
  return m_level;
}

std::optional<VoiceNotice> VoiceController::notice() const {
  std::lock_guard lock(m_mutex);
  return m_notice;
}

void VoiceController::setState(VoiceState state) {
  bool changed;
  {
    std::lock_guard lock(m_mutex);
    changed = m_state != state;
    m_state = state;
  }
  if (changed) m_options.onChange();
}

void VoiceController::speechUnheard() {
  // Nothing can speak: the rest of the reply is not tried, and the voice line says why
  // instead of "Speaking…".
  post(VoiceNotice::cannotSpeak());
  dismissSpeech();
}

void VoiceController::activityChanged(bool active) {
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (active && m_state == VoiceState::idle) {
      m_state = VoiceState::speaking;
      // Speech is tried again: an earlier "can't speak" is no longer the news.
      if (m_notice && m_notice->kind == VoiceNotice::Kind::cannotSpeak) {
        ++m_noticeID;
        m_notice.reset();
      }
      changed = true;
    } else if (!active && m_state == VoiceState::speaking) {
      m_state = VoiceState::idle;
      changed = true;
    }
  }
  if (changed) m_options.onChange();
}

void VoiceController::talkPressed() {
  m_chain.post([this] { beginListening(); });
}

void VoiceController::talkReleased() {
  m_chain.post([this] { endListening(); });
}

void VoiceController::settle() { m_chain.drain(); }

void VoiceController::dismissSpeech() {
  {
    std::lock_guard lock(m_mutex);
    m_speechDismissed = true;
    m_inbox.clear();
    m_inboxBytes = 0;
    ++m_epoch;
  }
  m_queue.stop();
}

void VoiceController::beginListening() {
  {
    std::lock_guard lock(m_mutex);
    if (m_state == VoiceState::listening || m_state == VoiceState::transcribing) return;
  }
  post(std::nullopt);
  dismissSpeech();
  if (!m_hooks.isReady()) return;
  if (m_hooks.isTurnRunning() && !m_hooks.isAwaitingAnswer()) {
    post(VoiceNotice::stillWorking());
    return;
  }
  if (auto problem = m_hooks.readinessProblem()) {
    post(VoiceNotice::failed(*problem));
    return;
  }
  int recording;
  {
    std::lock_guard lock(m_mutex);
    m_microphoneRunning = false;
    m_releasePending = false;
    // Numbered before the microphone opens, so a loss told while it opens is this one's.
    recording = ++m_recordingID;
  }
  setState(VoiceState::listening);

  auto alive = m_alive;
  auto started = m_microphone->start([alive](float value) {
    std::lock_guard lock(alive->mutex);
    if (alive->controller) alive->controller->updateLevel(value);
  });
  if (!started) {
    setState(VoiceState::idle);
    post(VoiceNotice::failed(started.error().voiceError().value_or(VoiceError::noMicrophone)));
    return;
  }
  bool releasePending;
  {
    std::lock_guard lock(m_mutex);
    m_microphoneRunning = true;
    m_capTimer = m_timers.after(m_options.maxRecording, [this, recording] { recordingCapReached(recording); });
    releasePending = m_releasePending;
  }
  if (releasePending) finishRecording();
}

void VoiceController::endListening() {
  bool finish = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != VoiceState::listening) return;
    if (m_microphoneRunning) {
      finish = true;
    } else {
      m_releasePending = true;
    }
  }
  if (finish) finishRecording();
}

void VoiceController::updateLevel(float value) {
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_state != VoiceState::listening) return;
    changed = m_level != value;
    m_level = value;
  }
  if (changed) m_options.onChange();
}

void VoiceController::recordingCapReached(int recording) {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != VoiceState::listening || !m_microphoneRunning || m_recordingID != recording) return;
    m_microphoneRunning = false;
    m_releasePending = false;
    m_capTimer.reset();
  }
  (void)m_microphone->stop();
  {
    std::lock_guard lock(m_mutex);
    m_level = 0;
  }
  setState(VoiceState::idle);
  post(VoiceNotice::recordingTooLong());
}

void VoiceController::microphoneLost(int recording) {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != VoiceState::listening || m_recordingID != recording) return;
    m_microphoneRunning = false;
    m_releasePending = false;
    if (m_capTimer) m_timers.cancel(*m_capTimer);
    m_capTimer.reset();
    ++m_recordingID;
  }
  // What came before the loss is a cut-off sentence: it is not sent.
  (void)m_microphone->stop();
  {
    std::lock_guard lock(m_mutex);
    m_level = 0;
  }
  setState(VoiceState::idle);
  post(VoiceNotice::failed(VoiceError::noMicrophone));
}

void VoiceController::finishRecording() {
  {
    std::lock_guard lock(m_mutex);
    m_microphoneRunning = false;
    m_releasePending = false;
    if (m_capTimer) m_timers.cancel(*m_capTimer);
    m_capTimer.reset();
    ++m_recordingID;
  }
  std::vector<float> samples = m_microphone->stop();
  bool levelChanged;
  {
    std::lock_guard lock(m_mutex);
    levelChanged = m_level != 0;
    m_level = 0;
  }
  if (levelChanged) m_options.onChange();
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  if (samples.size() < kMinimumSamples || !(peak > kSilencePeak)) {
    setState(VoiceState::idle);
    post(VoiceNotice::didntCatch());
    return;
  }
  setState(VoiceState::transcribing);
  auto transcriber = m_hooks.makeTranscriber ? m_hooks.makeTranscriber() : nullptr;
  auto result = transcriber ? transcribeWithTimeout(std::move(transcriber), std::move(samples))
                            : std::expected<std::string, VoiceFailure>(
                                  std::unexpected(VoiceFailure::voice(VoiceError::transcriptionFailed)));
  if (!result && m_closing.stop_requested()) return;  // the controller is going away
  if (!result) {
    setState(VoiceState::idle);
    post(VoiceNotice::failed(result.error().voiceError().value_or(VoiceError::transcriptionFailed)));
    return;
  }
  std::string text = text::trimWhitespace(*result);
  const std::string withoutTags = text::trimWhitespace(voicetext::replaceAll(text, R"(\[[^\]]*\]|\([^)]*\))", ""));
  setState(VoiceState::idle);
  if (withoutTags.empty()) {
    post(VoiceNotice::didntCatch());
  } else {
    m_hooks.send(text);
  }
}

std::expected<std::string, VoiceFailure> VoiceController::transcribeWithTimeout(
    std::shared_ptr<Transcriber> transcriber, std::vector<float> samples) {
  // The first side to claim the gate decides; the work's late outcome is dropped.
  struct Gate {
    std::mutex mutex;
    std::condition_variable done;
    bool claimed = false;
    std::optional<std::expected<std::string, VoiceFailure>> outcome;
  };
  auto gate = std::make_shared<Gate>();
  std::stop_source cancel;
  // Detached: a transcriber that ignores cancellation must not hold up the controller; the
  // thread owns everything it touches.
  std::thread([gate, transcriber, samples = std::move(samples), token = cancel.get_token()] {
    auto prepared = transcriber->prepare(token);
    std::expected<std::string, VoiceFailure> result =
        prepared ? transcriber->transcribe(samples, token)
                 : std::expected<std::string, VoiceFailure>(std::unexpected(prepared.error()));
    std::lock_guard lock(gate->mutex);
    if (gate->claimed) return;
    gate->claimed = true;
    gate->outcome = std::move(result);
    gate->done.notify_all();
  }).detach();

  std::stop_callback wake(m_closing.get_token(), [gate] {
    std::lock_guard l(gate->mutex);
    gate->done.notify_all();
  });
  std::unique_lock lock(gate->mutex);
  const auto deadline = std::chrono::steady_clock::now() + m_options.transcriptionTimeout;
  gate->done.wait_until(lock, deadline, [&] { return gate->claimed || m_closing.stop_requested(); });
  if (!gate->claimed) {
    gate->claimed = true;
    cancel.request_stop();
    if (m_closing.stop_requested()) return std::unexpected(VoiceFailure::cancelled());
    return std::unexpected(VoiceFailure::voice(VoiceError::transcriptionFailed, "timed out"));
  }
  return std::move(*gate->outcome);
}

void VoiceController::post(std::optional<VoiceNotice> notice) {
  bool changed;
  int id;
  {
    std::lock_guard lock(m_mutex);
    id = ++m_noticeID;
    changed = m_notice != notice;
    m_notice = notice;
  }
  if (changed) m_options.onChange();
  if (notice && notice->isTimed()) {
    auto expire = [this, id] {
      bool cleared = false;
      {
        std::lock_guard lock(m_mutex);
        if (m_noticeID == id && m_notice) {
          m_notice.reset();
          cleared = true;
        }
      }
      if (cleared) m_options.onChange();
    };
    if (m_options.noticeTimer) {
      m_options.noticeTimer(m_options.noticeLifetime, std::move(expire));
    } else {
      m_timers.after(m_options.noticeLifetime, std::move(expire));
    }
  }
}

void VoiceController::show(VoiceNotice notice) { post(notice); }

void VoiceController::clearNotice() {
  bool changed;
  {
    std::lock_guard lock(m_mutex);
    ++m_noticeID;
    changed = m_notice.has_value();
    m_notice.reset();
  }
  if (changed) m_options.onChange();
}

void VoiceController::stopSpeaking() { dismissSpeech(); }

void VoiceController::beginSpokenReply() {
  std::lock_guard lock(m_mutex);
  m_speechDismissed = false;
  ++m_epoch;
}

// Cutting a reply into sentences and making them speakable costs far more than a streamed
// piece is worth on the caller's thread (the window's): the caller only adds to the inbox,
// and the feeder does the rest in order.
void VoiceController::feed(std::string text, bool isBreak, bool isSaid, bool speak) {
  std::lock_guard lock(m_mutex);
  // Read with the dismissal, so a piece given after one is never spoken.
  const uint64_t stops = m_queue.stops();
  if (!isSaid && m_speechDismissed) {
    if (!isBreak) return;
    speak = false;
  }
  if (!isBreak && m_inboxBytes + text.size() > kInboxLimit) return;
  m_inboxBytes += text.size();
  if (!isBreak && !isSaid && !m_inbox.empty()) {
    Fed& last = m_inbox.back();
    if (!last.isBreak && !last.isSaid && last.epoch == m_epoch && last.stops == stops) {
      last.text += text;
      return;
    }
  }
  m_inbox.push_back(Fed{std::move(text), isBreak, isSaid, speak, m_epoch, stops});
  if (m_feeding) return;
  m_feeding = true;
  m_feeder.post([this] { drainInbox(); });
}

void VoiceController::drainInbox() {
  // A slice at a time, so going away waits for one slice at most.
  constexpr size_t kSlice = 16 * 1024;
  while (!m_closing.stop_requested()) {
    Fed fed;
    {
      std::lock_guard lock(m_mutex);
      if (m_inbox.empty()) {
        m_feeding = false;
        return;
      }
      Fed& front = m_inbox.front();
      if (!front.isBreak && !front.isSaid && front.text.size() > kSlice) {
        // Cut at a character's start, so the chunker is never given half of one.
        size_t cut = kSlice;
        while (cut > 0 && (static_cast<unsigned char>(front.text[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) cut = kSlice;
        fed = Fed{front.text.substr(0, cut), false, false, front.speak, front.epoch, front.stops};
        front.text.erase(0, cut);
      } else {
        fed = std::move(front);
        m_inbox.pop_front();
      }
      m_inboxBytes -= fed.text.size();
    }
    if (fed.isSaid) {
      m_queue.enqueue(SpeakableText::make(fed.text), fed.stops);
      continue;
    }
    if (fed.epoch != m_chunkerEpoch) {
      m_chunker.clear();
      m_chunkerEpoch = fed.epoch;
    }
    const auto units = fed.isBreak ? m_chunker.flush() : m_chunker.add(fed.text);
    if (!fed.speak) continue;
    // A stop landing meanwhile drops the rest: the queue knows it by the stop count.
    for (const auto& unit : units) m_queue.enqueue(SpeakableText::make(unit), fed.stops);
  }
}

void VoiceController::replyDelta(std::string_view text) {
  if (m_hooks.speakReplies()) feed(std::string(text), false, false, true);
}

void VoiceController::replyBreak() { feed({}, true, false, m_hooks.speakReplies()); }

void VoiceController::say(std::string_view text) {
  if (m_hooks.speakReplies()) feed(std::string(text), false, true, true);
}

void VoiceController::speakRepliesChanged() {
  if (!m_hooks.speakReplies()) stopSpeaking();
}

}  // namespace tovik
