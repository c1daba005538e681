#pragma once
// LiveMicrophone records the desktop's current input device (through Qt Multimedia on
// PulseAudio or PipeWire, in the module libtovik-audio.so opened at the first recording) while
// the talk key is held, and delivers the recording as 16 kHz
// mono 32-bit float samples, whatever the device's own format. Linux asks no permission for
// the microphone: an input that is missing or cannot be opened, or a module that cannot be
// loaded, is `noMicrophone`.
//
// Thread-safe. The audio objects live on a thread of the microphone's own, which no call
// waits on for long (a hung sound server holds it inside Qt Multimedia); each captured
// buffer is converted there as it arrives and the level callback is called there.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "TovikKit/voice/audio_module/AudioModule.h"
#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class LiveMicrophone final : public Microphone {
 public:
  static constexpr int kTargetRate = 16'000;

  // Starts no thread, records nothing and opens no device yet: the audio thread starts and
  // `devices` makes the sound devices at the first `start`. Requires: a QCoreApplication
  // exists.
  explicit LiveMicrophone(audio::DevicesOpener devices = &audio::systemDevices);
  ~LiveMicrophone() override;
  LiveMicrophone(const LiveMicrophone&) = delete;
  LiveMicrophone& operator=(const LiveMicrophone&) = delete;

  // Opens the default input and returns once it records. `level` gets the loudest sample of
  // each converted buffer (0 to 1). A recording still running is ended and dropped first.
  // Errors: `noMicrophone` when there is no input device, it cannot be opened, or the sound
  // server does not answer within a few seconds.
  [[nodiscard]] std::expected<void, VoiceFailure> start(std::function<void(float)> level) override;
  // Ends recording and returns the samples since `start`; empty without a recording.
  std::vector<float> stop() override;
  // The input lost mid-recording (unplugged, its source removed): the recording ends, what it
  // held is dropped, and `lost` is called on the audio thread.
  void watchLoss(std::function<void()> lost) override;

 private:
  struct Engine;
  std::shared_ptr<Engine> m_engine;  // shared with work a held audio thread has yet to run
};

}  // namespace tovik
