#pragma once
// ChatVoiceAdapter: the chat panel's view of the run's voice controller. The controller
// reports changes from its own threads (`changeRelay`); the adapter takes them to the main
// thread, several at a time as one, and tells the panel. Notices reach the panel already
// worded (VoiceMessages).
//
// Main thread only, except the function `changeRelay` returns, which any thread may call.
// Holds the controller weakly: once it is gone the adapter reads as idle and does nothing.

#include <atomic>
#include <functional>
#include <memory>

#include "TovikKit/chat/ChatVoice.h"

namespace tovik {

class VoiceController;

class ChatVoiceAdapter final : public ChatVoice {
  Q_OBJECT

 public:
  explicit ChatVoiceAdapter(QObject* parent = nullptr);
  ~ChatVoiceAdapter() override;

  // For the controller's `Options::onChange`; made before the controller it serves.
  std::function<void()> changeRelay();
  void attach(std::weak_ptr<VoiceController> controller);

  VoiceState state() const override;
  double level() const override;
  std::optional<VoiceMessage> notice() const override;
  void stopSpeaking() override;
  void clearNotice() override;
  void talkPressed() override;
  void talkReleased() override;
  void speakRepliesChanged() override;

  // Run on the main thread before a press reaches the controller, which reads its facts of the
  // session (is a turn running?) on a thread of its own.
  std::function<void()> beforeTalk;

 private:
  std::shared_ptr<VoiceController> controller() const { return m_controller.lock(); }

  std::weak_ptr<VoiceController> m_controller;
  // Set while a change waits to be told on the main thread; shared with the relay.
  std::shared_ptr<std::atomic<bool>> m_pending = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tovik
