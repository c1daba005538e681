#pragma once
// NaturalSpeaker is the speaker of spoken replies. It speaks each sentence with the natural
// voice: the user's respellings put in, the sentence cut into pieces, every piece turned
// into samples by the voice helper as early as possible, and the samples played one piece
// after another. When the natural voice is off or a piece cannot be synthesized, that text
// goes to the fallback speaker (the system voices).
//
// Thread-safe: one lock guards the prepared pieces and the generation; it is never held
// while waiting for samples, playing, or speaking through the fallback.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TovikKit/voice/VoiceSynthesizing.h"
#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class NaturalSpeaker final : public Speaker {
 public:
  // `isOn`: the natural voice may be used now (asked at every call). `respell`: the text
  // with the user's pronunciations put in.
  NaturalSpeaker(std::shared_ptr<VoiceSynthesizing> synthesizer, std::shared_ptr<SamplePlaying> player,
                 std::shared_ptr<Speaker> fallback, std::function<bool()> isOn,
                 std::function<std::string(const std::string&)> respell);

  // Speaks one sentence; returns when it has been spoken, or soon after `stop`. False when a
  // piece could not be heard (no sound output, or no system voice for a fallback); the rest
  // of the sentence is then not tried.
  bool speak(const std::string& sentence) override;
  // Silences everything at once and ends a `speak` in progress; prepared pieces are
  // forgotten (their requests still reach the helper, their samples are dropped).
  void stop() override;
  // Starts the synthesis of a sentence to be spoken later; returns at once.
  void prepare(const std::string& sentence) override;
  // Lets the helper start before the first sentence, while the natural voice is on.
  void warmUp();

 private:
  // Requires: m_mutex held.
  void make(const std::string& piece);
  bool stillCurrent(uint64_t generation);

  const std::shared_ptr<VoiceSynthesizing> m_synthesizer;
  const std::shared_ptr<SamplePlaying> m_player;
  const std::shared_ptr<Speaker> m_fallback;
  const std::function<bool()> m_isOn;
  const std::function<std::string(const std::string&)> m_respell;

  std::mutex m_mutex;
  // Guarded by m_mutex:
  std::map<std::string, std::shared_future<SynthesisResult>> m_prepared;
  uint64_t m_generation = 0;
};

}  // namespace tovik
