#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "TovikKit/voice/NaturalSpeaker.h"
#include "TovikKit/voice/SpokenWords.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Answers each text with one sample per character, unless told to fail it or to hold all
// answers until `release`.
class ScriptedSynthesizer final : public VoiceSynthesizing {
 public:
  std::future<SynthesisResult> samples(std::string text) override {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(text);
    std::promise<SynthesisResult> promise;
    auto future = promise.get_future();
    if (m_holding) {
      m_held.emplace_back(std::move(text), std::move(promise));
    } else {
      promise.set_value(answer(text));
    }
    return future;
  }
  void warmUp() override { ++warmUps; }

  void failOn(std::string text) { m_failing.insert(std::move(text)); }
  void hold() { m_holding = true; }
  void release() {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    for (auto& [text, promise] : m_held) promise.set_value(answer(text));
    m_held.clear();
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::atomic<int> warmUps = 0;

  static std::vector<float> samplesOf(const std::string& text) { return std::vector<float>(text.size(), 0.25f); }

 private:
  SynthesisResult answer(const std::string& text) {
    if (m_failing.contains(text)) return std::unexpected(HelperError{HelperError::Kind::failed, "no"});
    return samplesOf(text);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::set<std::string> m_failing;
  bool m_holding = false;
  std::vector<std::pair<std::string, std::promise<SynthesisResult>>> m_held;
};

// What was played and spoken, in one order.
struct Stage {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class StagePlayer final : public SamplePlaying {
 public:
  explicit StagePlayer(Stage& stage) : m_stage(stage) {}
  bool play(std::vector<float> samples) override {
    m_stage.add("play " + std::to_string(samples.size()));
    return true;
  }
  void stop() override { m_stage.add("player stop"); }

 private:
  Stage& m_stage;
};

class StageSpeaker final : public Speaker {
 public:
  explicit StageSpeaker(Stage& stage) : m_stage(stage) {}
  bool speak(const std::string& text) override {
    m_stage.add("say " + text);
    return true;
  }
  void stop() override { m_stage.add("fallback stop"); }

 private:
  Stage& m_stage;
};

class Natural : public ::testing::Test {
 protected:
  Stage stage;
  std::shared_ptr<ScriptedSynthesizer> synthesizer = std::make_shared<ScriptedSynthesizer>();
  std::atomic<bool> on = true;
  NaturalSpeaker speaker{synthesizer, std::make_shared<StagePlayer>(stage), std::make_shared<StageSpeaker>(stage),
                         [this] { return on.load(); },
                         [](const std::string& text) { return SpokenWords::respelled(text, {{"gif", "jif"}}); }};

  static std::string play(const std::string& text) { return "play " + std::to_string(text.size()); }
};

// Three pieces of 30, 30 and 40 characters.
const std::string kFirst(29, 'a'), kSecond(29, 'b'), kThird(40, 'c');
const std::string kSentence = kFirst + ", " + kSecond + ", " + kThird;

TEST_F(Natural, OffSpeaksTheRespelledSentenceThroughTheFallback) {
  on = false;
  speaker.prepare("a gif");
  speaker.warmUp();
  speaker.speak("a gif");
  EXPECT_EQ(stage.all(), std::vector<std::string>{"say a jif"});
  EXPECT_TRUE(synthesizer->requests().empty());
  EXPECT_EQ(synthesizer->warmUps.load(), 0);
  on = true;
  speaker.warmUp();
  EXPECT_EQ(synthesizer->warmUps.load(), 1);
}

TEST_F(Natural, PreparedSentenceIsPlayedPieceByPieceWithoutNewSynthesis) {
  speaker.prepare(kSentence);
  ASSERT_EQ(synthesizer->requests(), (std::vector<std::string>{kFirst + ",", kSecond + ",", kThird}));
  speaker.speak(kSentence);
  EXPECT_EQ(synthesizer->requests().size(), 3u);
  EXPECT_EQ(stage.all(), (std::vector<std::string>{play(kFirst + ","), play(kSecond + ","), play(kThird)}));
}

TEST_F(Natural, FailedPieceAloneGoesToTheFallback) {
  synthesizer->failOn(kSecond + ",");
  speaker.speak(kSentence);
  EXPECT_EQ(stage.all(), (std::vector<std::string>{play(kFirst + ","), "say " + kSecond + ",", play(kThird)}));
}

TEST_F(Natural, StopWhileWaitingForSamplesEndsTheSpeakAndForgetsWhatWasPrepared) {
  synthesizer->hold();
  auto speaking = std::async(std::launch::async, [&] { speaker.speak("hello there"); });
  while (synthesizer->requests().empty()) std::this_thread::sleep_for(10ms);
  speaker.stop();
  EXPECT_EQ(speaking.wait_for(5s), std::future_status::ready) << "speak waited for samples after stop";
  synthesizer->release();
  EXPECT_EQ(stage.all(), (std::vector<std::string>{"player stop", "fallback stop"}));
  // Prepared work was dropped: the same sentence is synthesized again.
  speaker.speak("hello there");
  EXPECT_EQ(synthesizer->requests(), (std::vector<std::string>{"hello there", "hello there"}));
  EXPECT_EQ(stage.all().back(), play("hello there"));
}

TEST_F(Natural, RepeatedPieceIsSynthesizedOnceAndSaidByTheFallbackTheSecondTime) {
  const std::string piece(30, 'x');
  speaker.speak(piece + ", " + piece + ", " + piece);
  // The third piece has no trailing comma, so it is a text of its own.
  EXPECT_EQ(synthesizer->requests(), (std::vector<std::string>{piece + ",", piece}));
  EXPECT_EQ(stage.all(), (std::vector<std::string>{play(piece + ","), "say " + piece + ",", play(piece)}));
}

}  // namespace
}  // namespace tovik
