#pragma once
// What the chat panel needs of the voice controller: its state, the input level while
// listening, the notice to show (already worded), and the presses of the composer's talk
// control. The shell hands an adapter over the app's voice controller; the panel works
// without one (no voice line, talk control idle). Main thread only.

#include <optional>
#include <string>

#include <QObject>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

class ChatVoice : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ChatVoice() override = default;

  virtual VoiceState state() const = 0;
  // 0 to 1 while listening.
  virtual double level() const = 0;
  // The notice's message while one is shown.
  virtual std::optional<VoiceMessage> notice() const = 0;

  virtual void stopSpeaking() = 0;
  virtual void clearNotice() = 0;
  virtual void talkPressed() = 0;
  virtual void talkReleased() = 0;
  // The speak-replies setting changed; the controller reads it again.
  virtual void speakRepliesChanged() = 0;

 signals:
  // Any of the readings above may have changed.
  void changed();
};

}  // namespace tovik
