#pragma once
// SamplePlayer plays the natural voice's samples (24 kHz mono float) on the desktop's
// current output device through Qt Multimedia (in the module libtovik-audio.so, opened at the
// first sound; a module that cannot be loaded is an output that cannot be opened). A play returns when its sound has been
// heard, or earlier when stopped, replaced by the next play (whose sound follows it), or cut
// off by a change of the output device. An output that takes none of the samples for 3
// seconds (a hung sound server), or has not taken them all 2 seconds after their length,
// ends the play as not heard, and what it had not taken is dropped. The output stays open for a rest time after the last sound and is
// then closed; the next play opens it again, on the device that is current then.
//
// Thread-safe. The audio objects live on a thread of the player's own, which no call waits
// on for long: a sound server that does not answer an opening within a few seconds is an
// output that cannot be opened.

#include <chrono>
#include <memory>
#include <vector>

#include "TovikKit/voice/VoiceSynthesizing.h"
#include "TovikKit/voice/audio_module/AudioModule.h"

namespace tovik {

class SamplePlayer final : public SamplePlaying {
 public:
  static constexpr int kRate = 24'000;

  // Opens no device and starts no thread yet; the audio thread starts and `devices` makes
  // the sound devices at the first sound. Requires: a QCoreApplication exists.
  explicit SamplePlayer(std::chrono::milliseconds rest = std::chrono::seconds(3),
                        audio::DevicesOpener devices = &audio::systemDevices);
  ~SamplePlayer() override;
  SamplePlayer(const SamplePlayer&) = delete;
  SamplePlayer& operator=(const SamplePlayer&) = delete;

  // Plays the samples after whatever is still playing; returns as described above. A play
  // still waiting returns at once. No samples: returns true at once. An output that cannot be
  // opened: returns false at once, without sound. An output that did not take the samples in
  // time: false.
  bool play(std::vector<float> samples) override;
  // Silences the sound at once, drops what was queued, and makes a waiting play return.
  void stop() override;

  struct Engine;

 private:
  std::shared_ptr<Engine> m_engine;
};

}  // namespace tovik
