// The voice engines on a real sound server of the test's own: flite speaks into the
// microphone, PocketSphinx must hear it word for word, and the system voice must reach the
// speakers.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <thread>

#include "SoundServer.h"
#include "TovikKit/voice/LiveMicrophone.h"
#include "TovikKit/voice/SamplePlayer.h"
#include "TovikKit/voice/SystemSpeaker.h"
#include "TovikKit/voice/SystemTranscriber.h"
#include "VoiceCore/VoiceController.h"
#include "support/LoadedLibraries.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

test::SoundServer* g_sound = nullptr;

const std::string kSentence = "remind me to buy milk tomorrow";

// Polls `done` until it holds or `limit` passes; whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_sound && g_sound->ready()) << "the test's sound server did not start"; }
  test::SoundServer& sound() { return *g_sound; }
  // The test's own speech-dispatcher, or -1.
  pid_t speechDispatcher() {
    pid_t speechd = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sound().folder() / "speech-dispatcher" / "pid", error)) {
      std::ifstream(entry.path()) >> speechd;
    }
    return speechd;
  }
};

TEST_F(Sound, MicrophoneRecordsWhatIsSaidAndTheSystemRecognizerHearsItWordForWord) {
  const auto speech = sound().spoken(kSentence);
  ASSERT_GT(speech.size(), 16000u) << "flite made no speech";
  LiveMicrophone microphone;
  std::atomic<float> loudest = 0;
  std::atomic<int> levels = 0;
  std::atomic<int> quietAfterSpeech = 0;  // buffers in a row
  ASSERT_TRUE(microphone.start([&](float level) {
    ++levels;
    if (level > loudest) loudest = level;
    if (loudest > 0.1f) quietAfterSpeech = level < 0.01f ? quietAfterSpeech + 1 : 0;
  }));
  sound().sayIntoMicrophone(speech);
  // The half second of silence after the sentence has come through, so all of it has.
  EXPECT_TRUE(waitFor([&] { return quietAfterSpeech >= 2; }, 30s));
  const std::vector<float> recording = microphone.stop();

  EXPECT_GT(levels.load(), 5);
  EXPECT_GT(loudest.load(), 0.1f);
  EXPECT_LE(loudest.load(), 1.0f);
  // 16,000 samples a second of what was said, give or take the start and stop.
  EXPECT_GE(recording.size(), speech.size() * 8 / 10);
  EXPECT_LE(recording.size(), speech.size() + 16000 * 2);

  // The recognizer's libraries are opened by its first use, not by the program or the object.
  SystemTranscriber transcriber;
  EXPECT_FALSE(tovik::test::libraryLoaded("libpocketsphinx.so"));
  EXPECT_FALSE(tovik::test::libraryLoaded("libsphinxbase.so"));
  ASSERT_TRUE(transcriber.prepare({}));
  EXPECT_TRUE(tovik::test::libraryLoaded("libpocketsphinx.so"));
  const auto text = transcriber.transcribe(recording, {});
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(*text, kSentence);
  EXPECT_TRUE(microphone.stop().empty()) << "a second stop has nothing";
}

// The microphone's source taken off the server mid-recording (a headset unplugged): the server
// moves the stream to another source and ends nothing, so only a watch on the source itself
// tells. The loss is told, the cut-off recording dropped, and the source back is recorded again.
TEST_F(Sound, AMicrophoneTakenAwayWhileRecordingIsToldAndTheNextRecordingWorks) {
  const auto speech = sound().spoken(kSentence);
  LiveMicrophone microphone;
  std::promise<void> lost;
  std::atomic<int> losses = 0;
  microphone.watchLoss([&] {
    if (++losses == 1) lost.set_value();
  });
  std::atomic<float> loudest = 0;
  ASSERT_TRUE(microphone.start([&](float level) { loudest = std::max(loudest.load(), level); }));
  sound().sayIntoMicrophone(speech);
  ASSERT_TRUE(waitFor([&] { return loudest > 0.1f; }, 30s)) << "the words never came through";

  ASSERT_TRUE(sound().removeMicrophone());
  const bool told = lost.get_future().wait_for(10s) == std::future_status::ready;
  ASSERT_TRUE(sound().restoreMicrophone()) << "the later tests need the microphone";
  ASSERT_TRUE(told) << "the microphone's source went and nobody was told";
  EXPECT_TRUE(microphone.stop().empty()) << "the cut-off recording was kept";

  loudest = 0;
  ASSERT_TRUE(microphone.start([&](float level) { loudest = std::max(loudest.load(), level); }));
  sound().sayIntoMicrophone(speech);
  EXPECT_TRUE(waitFor([&] { return loudest > 0.1f; }, 30s)) << "the microphone back was not heard";
  EXPECT_FALSE(microphone.stop().empty());
  EXPECT_EQ(losses.load(), 1) << "the loss was told more than once";
}

TEST_F(Sound, SoundModuleIsOpenedByTheFirstRecordingNotByTheObjects) {
  LiveMicrophone microphone;
  SamplePlayer player;
  EXPECT_FALSE(tovik::test::libraryLoaded("libtovik-audio.so"));
  EXPECT_FALSE(tovik::test::libraryLoaded("libQt6Multimedia.so")) << "the test program must not link Qt Multimedia itself";
  ASSERT_TRUE(microphone.start([](float) {}));
  EXPECT_TRUE(tovik::test::libraryLoaded("libtovik-audio.so"));
  EXPECT_TRUE(tovik::test::libraryLoaded("libQt6Multimedia.so"));
  microphone.stop();
}

TEST_F(Sound, SpokenMessageGoesFromTheTalkKeyToTheApp) {
  const auto speech = sound().spoken(kSentence);
  auto microphone = std::make_shared<LiveMicrophone>();
  std::promise<std::string> sent;
  VoiceController::Hooks hooks;
  hooks.makeTranscriber = [] { return std::make_shared<SystemTranscriber>(); };
  hooks.send = [&](const std::string& text) { sent.set_value(text); };
  VoiceController controller(microphone, std::make_shared<SystemSpeaker>(nullptr), hooks, {});

  controller.talkPressed();
  controller.settle();
  ASSERT_EQ(controller.state(), VoiceState::listening);
  sound().sayIntoMicrophone(speech);
  controller.talkReleased();
  auto text = sent.get_future();
  ASSERT_EQ(text.wait_for(60s), std::future_status::ready) << "nothing was sent";
  EXPECT_EQ(text.get(), kSentence);
  EXPECT_EQ(controller.notice(), std::nullopt);
}

TEST_F(Sound, VoiceOptionIsHeardOnTheSpeakers) {
  SystemSpeaker speaker([] { return std::optional<std::string>("no such voice"); });
  EXPECT_FALSE(tovik::test::libraryLoaded("libspeechd.so")) << "opened before the first spoken text";
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  EXPECT_TRUE(speaker.speak("Hello, this is Tovik speaking."));
  EXPECT_TRUE(tovik::test::libraryLoaded("libspeechd.so"));
  const auto heard = sound().stopRecording();
  EXPECT_GT(heard.size(), 16000u);
  EXPECT_GT(test::peakOf(heard), 0.1) << "the speakers stayed silent";
}

TEST_F(Sound, StopSilencesTheVoiceOptionAndReleasesTheWaitingSpeak) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());  // a listing starts speech-dispatcher
  SystemSpeaker speaker(nullptr);
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  auto speaking = std::async(std::launch::async, [&] {
    speaker.speak("This is a long sentence that goes on and on, so that there is time to stop it well before it "
                  "has been spoken to the end, which would take many seconds.");
  });
  EXPECT_TRUE(sound().waitForLoud(0.1, 30s)) << "the sentence was never heard";
  speaker.stop();
  EXPECT_EQ(speaking.wait_for(3s), std::future_status::ready) << "speak did not return after stop";
  sound().stopRecording();
  // Stop while idle does nothing harmful.
  speaker.stop();
}

// speech-dispatcher stopped in its tracks (SIGSTOP): a speaker let go, as at quit, does not
// wait for it.
TEST_F(Sound, ASpeakerLetGoWhileTheServiceIsSilentDoesNotWaitForIt) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  auto speaker = std::make_unique<SystemSpeaker>(nullptr);
  speaker->speak("Hi.");
  const pid_t speechd = speechDispatcher();
  ASSERT_GT(speechd, 0) << "no speech-dispatcher runs for the test";
  ASSERT_EQ(::kill(speechd, SIGSTOP), 0);
  auto gone = std::async(std::launch::async, [&] { speaker.reset(); });
  const auto status = gone.wait_for(20s);
  ::kill(speechd, SIGCONT);
  EXPECT_EQ(status, std::future_status::ready) << "letting the speaker go waited for the silent service";
  gone.wait();
}

// speech-dispatcher stopped in its tracks between two texts: the next text is not waited on
// for ever. It is said to be unheard within seconds, the service is known not to answer, and
// texts after it do not each leave a thread stuck in the service.
TEST_F(Sound, ATextForAStoppedServiceIsUnheardWithinSeconds) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  SystemSpeaker speaker(nullptr);
  EXPECT_TRUE(speaker.speak("Hi."));
  const pid_t speechd = speechDispatcher();
  ASSERT_GT(speechd, 0) << "no speech-dispatcher runs for the test";
  const auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  ASSERT_EQ(::kill(speechd, SIGSTOP), 0);
  std::vector<std::future_status> statuses;
  std::vector<bool> heard;
  std::vector<std::future<bool>> speaking;  // a stuck one is let go only once the service runs
  for (int i = 0; i < 3; ++i) {
    speaking.push_back(std::async(std::launch::async, [&] { return speaker.speak("Nobody hears this."); }));
    statuses.push_back(speaking.back().wait_for(5s));
    if (statuses.back() != std::future_status::ready) break;
    heard.push_back(speaking.back().get());
  }
  const size_t during = threads();
  const auto answered = SystemSpeaker::serviceAnswered();
  ::kill(speechd, SIGCONT);
  ASSERT_EQ(statuses.back(), std::future_status::ready) << "speak waited on the stopped service";
  EXPECT_EQ(heard, (std::vector<bool>{false, false, false})) << "a text the stopped service never took was heard";
  EXPECT_EQ(answered, false);
  EXPECT_LE(during, before + 2) << "each text left a thread stuck in the stopped service";
}

// speech-dispatcher stopped in the middle of a long sentence: the text is unheard within
// seconds, not after the sentence's whole playing time.
TEST_F(Sound, ATextWhoseServiceStopsMidSentenceIsUnheardWithinSeconds) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  SystemSpeaker speaker(nullptr);
  const pid_t speechd = speechDispatcher();
  ASSERT_GT(speechd, 0) << "no speech-dispatcher runs for the test";
  std::string longText;
  for (int i = 0; i < 8; ++i) longText += "This sentence is read aloud for a good while, and then some more. ";
  sound().startRecording();
  auto speaking = std::async(std::launch::async, [&] { return speaker.speak(longText); });
  const bool heard = sound().waitForLoud(0.05, 30s);
  (void)sound().stopRecording();
  ASSERT_TRUE(heard) << "the text was never heard begin";
  ASSERT_EQ(::kill(speechd, SIGSTOP), 0);
  const auto status = speaking.wait_for(6s);
  ::kill(speechd, SIGCONT);
  ASSERT_EQ(status, std::future_status::ready) << "speak waited out the sentence's playing time";
  EXPECT_FALSE(speaking.get()) << "a text cut off by the stopped service was taken as heard";
}

// Stops while the service is silent (at quit the queue, then the speaker, each stop it) hold
// one call to it between them, not a stuck thread and a wait each.
TEST_F(Sound, StopsWhileTheServiceIsSilentHoldOneCallToIt) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  auto speaker = std::make_unique<SystemSpeaker>(nullptr);
  speaker->speak("Hi.");
  const pid_t speechd = speechDispatcher();
  ASSERT_GT(speechd, 0) << "no speech-dispatcher runs for the test";
  const auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  ASSERT_EQ(::kill(speechd, SIGSTOP), 0);
  auto stopping = std::async(std::launch::async, [&] {
    for (int i = 0; i < 8; ++i) speaker->stop();
    speaker.reset();
  });
  const auto status = stopping.wait_for(60s);
  const size_t during = threads();
  ::kill(speechd, SIGCONT);
  EXPECT_EQ(status, std::future_status::ready) << "the stops waited for the silent service";
  EXPECT_LE(during, before + 2) << "each stop left a thread stuck in the silent service";
  stopping.wait();
}

// The sound server hangs (SIGSTOP) while speech-dispatcher still answers: it begins the text
// and never ends it. That is not taken as heard, so the reply's voice line can say so; with
// the server back, a text is heard and taken as heard again.
TEST_F(Sound, ATextBegunAndNeverEndedOnAHungSoundServerIsNotHeard) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  SystemSpeaker speaker(nullptr);
  EXPECT_TRUE(speaker.speak("Hi."));
  ASSERT_EQ(::kill(sound().daemon(), SIGSTOP), 0);
  auto speaking = std::async(std::launch::async, [&] { return speaker.speak("Nobody hears this."); });
  const auto status = speaking.wait_for(60s);
  ::kill(sound().daemon(), SIGCONT);
  ASSERT_EQ(status, std::future_status::ready) << "speak still waits on the hung sound server";
  EXPECT_FALSE(speaking.get()) << "a text that never played was taken as heard";

  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  EXPECT_TRUE(speaker.speak("Hello again, this is heard."));
  EXPECT_GT(test::peakOf(sound().stopRecording()), 0.1) << "the speakers stayed silent";
}

TEST_F(Sound, StopWhileTheVoiceIsBeingChosenSaysNothing) {
  std::atomic<bool> stopped = false;
  SystemSpeaker* self = nullptr;
  SystemSpeaker speaker([&] {
    self->stop();  // arrives after speak began, before anything was said
    stopped = true;
    return std::optional<std::string>();
  });
  self = &speaker;
  sound().startRecording();
  speaker.speak("This must not be heard.");
  const auto heard = sound().stopRecording();
  EXPECT_TRUE(stopped);
  EXPECT_LT(test::peakOf(heard), 0.01);
}

TEST_F(Sound, NextSpeakReleasesTheOneStillWaiting) {
  ASSERT_FALSE(SystemSpeaker::installedVoices().empty());
  SystemSpeaker speaker(nullptr);
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  auto first = std::async(std::launch::async, [&] {
    speaker.speak("The first sentence is long enough to be still playing when the second one arrives here.");
  });
  EXPECT_TRUE(sound().waitForLoud(0.1, 30s)) << "the first sentence was never heard";
  sound().stopRecording();
  auto second = std::async(std::launch::async, [&] { speaker.speak("Second."); });
  EXPECT_EQ(first.wait_for(2s), std::future_status::ready) << "the first speak still waits";
  EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
}

TEST_F(Sound, InstalledVoicesIncludeUSEnglish) {
  const auto voices = SystemSpeaker::installedVoices();
  ASSERT_FALSE(voices.empty());
  EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [](const VoiceOption& v) { return v.language == "en-US"; }));
  for (const auto& v : voices) {
    EXPECT_FALSE(v.id.empty());
    EXPECT_EQ(v.quality, 1);
  }
}

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * SamplePlayer::kRate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / SamplePlayer::kRate));
  return samples;
}

// Seconds of the tone in a 16 kHz recording: a sample louder than 3,000 is one of the 0.5
// sine's; 88 % of a sine's samples are above that share of its peak.
double toneSeconds(const std::vector<int16_t>& heard) {
  const auto loud = std::count_if(heard.begin(), heard.end(), [](int16_t s) { return std::abs(s) > 3000; });
  return static_cast<double>(loud) / 0.88 / 16000.0;
}

TEST_F(Sound, PlayedSamplesAreHeardOnTheSpeakers) {
  SamplePlayer player(std::chrono::milliseconds(500));
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  const int streams = sound().playingStreams();
  ASSERT_GE(streams, 0);
  const auto began = std::chrono::steady_clock::now();
  player.play(tone(1.0));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms) << "returned before the sound was played";
  player.play(tone(0.5));
  // After the rest time the output closes, and the next play opens it again.
  ASSERT_TRUE(waitFor([&] { return sound().playingStreams() == streams; }, 30s))
      << "the output stayed open: " << sound().playingStreams() << " streams, " << streams << " before";
  player.play(tone(0.5));
  const auto heard = sound().stopRecording();
  EXPECT_GT(test::peakOf(heard), 0.3);
  // Nothing lost: two seconds of tone among what was recorded.
  EXPECT_GT(toneSeconds(heard), 1.8);
}

// A reply's pieces come as the helper makes them, so the output often runs dry between two
// plays; each later play must still be heard whole.
TEST_F(Sound, PlaysAfterAGapAreHeardInFull) {
  for (const auto gap : {50ms, 300ms}) {
    SCOPED_TRACE(testing::Message() << gap.count() << " ms between plays");
    SamplePlayer player(std::chrono::milliseconds(3000));
    sound().startRecording();
    ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      player.play(tone(1.0));
    }
    // The last sound has played out by the time its play returned.
    const auto heard = sound().stopRecording();
    EXPECT_GT(toneSeconds(heard), 2.7) << "a play after a gap was not heard";
  }
}

TEST_F(Sound, StopSilencesThePlayAtOnce) {
  SamplePlayer player;
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  auto playing = std::async(std::launch::async, [&] { player.play(tone(20.0)); });
  EXPECT_TRUE(sound().waitForLoud(0.3, 20s)) << "the tone was never heard";
  player.stop();
  EXPECT_EQ(playing.wait_for(2s), std::future_status::ready) << "play did not return after stop";
  sound().stopRecording();
  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(700ms, 20s)) << "the speakers were never recorded";
  EXPECT_LT(test::peakOf(sound().stopRecording()), 0.01) << "still sounding after stop";
  player.stop();  // nothing playing: harmless
}

// A stop drops what was queued under a playing sound; the plays after it still return once
// their sound has played, not at their watchdog two seconds later (where every later play
// once waited).
TEST_F(Sound, PlaysAfterAStopReturnWhenTheirSoundHasPlayed) {
  SamplePlayer player;
  const int streams = sound().playingStreams();
  auto playing = std::async(std::launch::async, [&] { player.play(tone(20.0)); });
  ASSERT_TRUE(waitFor([&] { return sound().playingStreams() > streams; }, 20s)) << "the tone never played";
  player.stop();
  ASSERT_EQ(playing.wait_for(5s), std::future_status::ready) << "the cut-off play did not return";

  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  for (int i = 0; i < 3; ++i) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(player.play(tone(1.0)));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << "play " << i + 1 << " after the stop took " << took << " s\n";
    // The first opens the output again (the stop closed it), which takes its time on a busy
    // sound server; the next two find it open: one second of sound and the output's buffer,
    // where the watchdog would make it 3 s.
    if (i > 0) EXPECT_LT(took, 2.0) << "play " << i + 1 << " waited for its watchdog";
  }
  EXPECT_GT(toneSeconds(sound().stopRecording()), 2.7) << "a play after the stop was not heard";
}

// The sound server hangs (SIGSTOP) while a play is under way: the output takes nothing more,
// and the play ends as not heard within seconds of that, not after the sound's length, as
// does the next play on the hung server. With the server back, a play is heard again.
TEST_F(Sound, APlayOnAHungSoundServerIsNotHeard) {
  SamplePlayer player;
  EXPECT_TRUE(player.play(tone(0.3)));
  auto playing = std::async(std::launch::async, [&] { return player.play(tone(20.0)); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(sound().daemon(), SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  const auto status = playing.wait_for(15s);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  std::optional<bool> next;
  if (status == std::future_status::ready) {
    auto again = std::async(std::launch::async, [&] { return player.play(tone(1.0)); });
    if (again.wait_for(15s) == std::future_status::ready) next = again.get();
  }
  ::kill(sound().daemon(), SIGCONT);
  ASSERT_EQ(status, std::future_status::ready) << "the play still waits on the hung sound server";
  EXPECT_FALSE(playing.get()) << "a sound the hung server never took was taken as heard";
  EXPECT_LT(took, 8.0) << "the play waited for the whole sound's length";
  EXPECT_EQ(next, std::optional<bool>(false)) << "the next play on the hung server";

  sound().startRecording();
  ASSERT_TRUE(sound().waitForRecorded(100ms, 20s)) << "the speakers were never recorded";
  EXPECT_TRUE(player.play(tone(1.0))) << "the play with the sound server back";
  EXPECT_GT(toneSeconds(sound().stopRecording()), 0.9) << "the speakers stayed silent";
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before Qt or anything else looks for a sound server.
  tovik::test::SoundServer sound;
  tovik::g_sound = &sound;
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
