/*
 * Forwards the panel's calls to the voice controller and turns the controller's change reports
 * into the changed signal. That signal carries no values; state, level and notice fetch them from
 * the controller when called. Each call locks the weak pointer anew, which keeps the controller
 * alive until the call returns.
 */
#include "TovikKit/shell/ChatVoiceAdapter.h"

#include <QCoreApplication>
#include <QPointer>

#include "TovikKit/session/AppPost.h"
#include "TovikKit/voice/VoiceMessages.h"
#include "VoiceCore/VoiceController.h"

namespace tovik {

ChatVoiceAdapter::ChatVoiceAdapter(QObject* parent) : ChatVoice(parent) {}

ChatVoiceAdapter::~ChatVoiceAdapter() = default;

std::function<void()> ChatVoiceAdapter::changeRelay() {
  // The relay can outlive the adapter, so it captures a guarded pointer and shares the flag
  // instead of capturing this.
  QPointer<ChatVoiceAdapter> self(this);
  return [self, pending = m_pending] {
    // The level changes many times a second while listening: one hop at a time is enough.
    if (pending->exchange(true)) return;
    appPost(
        [self, pending] {
          // Cleared before the signal: a change arriving while the slots run then posts another
          // hop instead of being lost.
          pending->store(false);
          if (self) emit self->changed();
        });
  };
}

void ChatVoiceAdapter::attach(std::weak_ptr<VoiceController> controller) {
  m_controller = std::move(controller);
  emit changed();
}

VoiceState ChatVoiceAdapter::state() const {
  const auto voice = controller();
  return voice ? voice->state() : VoiceState::idle;
}

double ChatVoiceAdapter::level() const {
  const auto voice = controller();
  return voice ? static_cast<double>(voice->level()) : 0.0;
}

std::optional<VoiceMessage> ChatVoiceAdapter::notice() const {
  const auto voice = controller();
  if (!voice) return std::nullopt;
  const auto notice = voice->notice();
  if (!notice) return std::nullopt;
  return VoiceMessages::message(*notice);
}

void ChatVoiceAdapter::stopSpeaking() {
  if (const auto voice = controller()) voice->stopSpeaking();
}

void ChatVoiceAdapter::clearNotice() {
  if (const auto voice = controller()) voice->clearNotice();
}

void ChatVoiceAdapter::talkPressed() {
  // Runs even when the controller is gone.
  if (beforeTalk) beforeTalk();
  if (const auto voice = controller()) voice->talkPressed();
}

void ChatVoiceAdapter::talkReleased() {
  if (const auto voice = controller()) voice->talkReleased();
}

void ChatVoiceAdapter::speakRepliesChanged() {
  if (const auto voice = controller()) voice->speakRepliesChanged();
}

}  // namespace tovik
