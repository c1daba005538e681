/*
 * Speaks sentences piece by piece, starting synthesis ahead of playback. Pieces prepared early
 * wait in a map keyed by their respelled text; speaking takes them out one at a time, waits for
 * the samples and plays them, or uses the fallback. Stopping raises a generation number, which a
 * sentence in progress compares with the one it began with to know that it must end.
 */
#include "TovikKit/voice/NaturalSpeaker.h"

#include <chrono>

#include "TovikKit/voice/SpokenWords.h"

namespace tovik {

using namespace std::chrono_literals;

NaturalSpeaker::NaturalSpeaker(std::shared_ptr<VoiceSynthesizing> synthesizer, std::shared_ptr<SamplePlaying> player,
                               std::shared_ptr<Speaker> fallback, std::function<bool()> isOn,
                               std::function<std::string(const std::string&)> respell)
    : m_synthesizer(std::move(synthesizer)),
      m_player(std::move(player)),
      m_fallback(std::move(fallback)),
      m_isOn(std::move(isOn)),
      m_respell(std::move(respell)) {}

void NaturalSpeaker::make(const std::string& piece) {
  // A piece already waiting is not requested again, so speaking a prepared sentence reuses its
  // synthesis.
  if (m_prepared.contains(piece)) return;
  m_prepared.emplace(piece, m_synthesizer->samples(piece).share());
}

bool NaturalSpeaker::stillCurrent(uint64_t generation) {
  std::lock_guard lock(m_mutex);
  return m_generation == generation;
}

void NaturalSpeaker::prepare(const std::string& sentence) {
  if (!m_isOn()) return;
  // Must cut the text just as speak does, since the pieces are the keys by which speak finds this
  // work. The respelling runs before the lock is taken.
  const auto pieces = SpokenWords::pieces(m_respell(sentence));
  std::lock_guard lock(m_mutex);
  for (const auto& piece : pieces) make(piece);
}

void NaturalSpeaker::warmUp() {
  if (m_isOn()) m_synthesizer->warmUp();
}

bool NaturalSpeaker::speak(const std::string& sentence) {
  const std::string text = m_respell(sentence);
  if (!m_isOn()) return m_fallback->speak(text);
  const auto pieces = SpokenWords::pieces(text);
  uint64_t generation;
  {
    std::lock_guard lock(m_mutex);
    generation = m_generation;
    // Every piece not prepared earlier starts now; the helper serves them in this order.
    for (const auto& piece : pieces) make(piece);
  }
  for (const auto& piece : pieces) {
    std::optional<std::shared_future<SynthesisResult>> task;
    {
      std::lock_guard lock(m_mutex);
      // A stopped sentence returns true: false is kept for a piece that could not be heard.
      if (m_generation != generation) return true;
      if (auto found = m_prepared.find(piece); found != m_prepared.end()) {
        // Taken out of the map, so the wait needs no lock and a stop that clears the map leaves
        // this future valid.
        task = std::move(found->second);
        m_prepared.erase(found);
      }
    }
    bool heard = true;
    if (!task) {
      // The same piece twice in a sentence: its one synthesis went to the first.
      heard = m_fallback->speak(piece);
    } else {
      // Waits in slices, so a stop ends the wait at once instead of when the samples come.
      while (task->wait_for(50ms) != std::future_status::ready)
        if (!stillCurrent(generation)) return true;
      if (!stillCurrent(generation)) return true;
      // The reference points into the future's shared state, which `task` keeps alive while the
      // samples play.
      const SynthesisResult& result = task->get();
      // A successful but empty result is silence: nothing is played, the fallback stays quiet and
      // the sentence goes on.
      if (result && !result->empty()) {
        heard = m_player->play(*result);
      } else if (!result) {
        heard = m_fallback->speak(piece);
      }
    }
    if (!heard) return false;
    if (!stillCurrent(generation)) return true;
  }
  return true;
}

void NaturalSpeaker::stop() {
  {
    std::lock_guard lock(m_mutex);
    // Raised before the player is stopped, so a speak whose playback is cut short finds the new
    // number and does not go on to its next piece.
    ++m_generation;
    m_prepared.clear();
  }
  m_player->stop();
  m_fallback->stop();
}

}  // namespace tovik
