// The engines on a computer without a reachable sound server: no input, no output.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "TovikKit/voice/LiveMicrophone.h"
#include "TovikKit/voice/SamplePlayer.h"
#include "TovikKit/voice/audio_module/AudioDevices.h"
#include "TovikKit/voice/SampleConverter.h"
#include "AssistantCore/LazyLibrary.h"
#include "TovikKit/voice/SystemSpeaker.h"
#include "TovikKit/voice/SystemTranscriber.h"
#include "TovikKit/voice/VoicePermissions.h"
#include "support/ProcessThreads.h"

namespace tovik {
namespace {

TEST(NoSound, MicrophoneIsMissingAndSaysSo) {
  EXPECT_EQ(VoicePermissions::microphoneAccess(), VoicePermissions::MicrophoneAccess::noInputDevice);
  VoicePermissions::requestAtLaunch(true);  // nothing to ask, returns
  LiveMicrophone microphone;
  const auto started = microphone.start([](float) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
  EXPECT_TRUE(microphone.stop().empty());
}

TEST(NoSound, PlayerReturnsAtOnceWithoutAnOutput) {
  SamplePlayer player;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(player.play(std::vector<float>(24'000 * 30, 0.5f))) << "told heard without an output";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "waited for a sound never played";
  EXPECT_TRUE(player.play({})) << "nothing to play is no failure";
  player.stop();
}

// Without the sound module (or with a library that is not it), the microphone is missing
// and says why, and the player returns at once.
TEST(NoSound, MissingSoundModuleIsNoMicrophoneAndASilentPlayer) {
  for (const char* file : {"libtovik-audio-missing.so", "libc.so.6"}) {
    SCOPED_TRACE(file);
    const audio::DevicesOpener missing = [file](std::string& failure) {
      static std::map<std::string, std::unique_ptr<LazyLibrary>> libraries;
      auto& library = libraries[file];
      if (!library) library = std::make_unique<LazyLibrary>(std::vector<std::string>{file});
      return audio::devicesFrom(*library, failure);
    };
    LiveMicrophone microphone(missing);
    const auto started = microphone.start([](float) {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
    EXPECT_NE(started.error().detail.find("sound support could not be loaded"), std::string::npos) << started.error().detail;
    EXPECT_TRUE(microphone.stop().empty());

    SamplePlayer player(std::chrono::seconds(3), missing);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(player.play(std::vector<float>(24'000 * 30, 0.5f)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    player.stop();
  }
}

// The microphone and the player are built at launch: each starts its audio thread at its
// first use, and the sound devices are then made on that thread. Calls that need no device
// (a stop before any sound, as a quit makes) start nothing.
TEST(AudioThreads, TheMicrophoneAndThePlayerStartTheirThreadsAtFirstUse) {
  struct Opened {
    std::mutex mutex;
    std::vector<std::string> on;  // the names of the threads the devices were asked for on
  };
  auto opened = std::make_shared<Opened>();
  const audio::DevicesOpener none = [opened](std::string& failure) {
    std::lock_guard lock(opened->mutex);
    opened->on.push_back(QThread::currentThread()->objectName().toStdString());
    failure = "no sound devices here";
    return audio::DevicesPtr(nullptr, nullptr);
  };
  const auto before = test::threadIDs();
  LiveMicrophone microphone(none);
  SamplePlayer player(std::chrono::seconds(3), none);
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started by building the engines";
  player.stop();
  EXPECT_TRUE(microphone.stop().empty());
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started by a stop before any sound";

  const auto started = microphone.start([](float) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
  player.play(std::vector<float>(24'000, 0.5f));
  std::lock_guard lock(opened->mutex);
  EXPECT_EQ(opened->on, (std::vector<std::string>{"tovik.microphone", "tovik.player"}));
}

// Sound devices whose making is held (a server that answered the first look, then hung):
// the talk and the play give up within their patience, a stop and letting go wait for
// nothing, and the held work, let go later, ends on its own.
TEST(AudioThreads, AHeldOpeningIsNotWaitedOut) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;
  };
  auto latch = std::make_shared<Latch>();
  const audio::DevicesOpener held = [latch](std::string& failure) {
    std::unique_lock lock(latch->mutex);
    latch->changed.wait(lock, [&] { return latch->open; });
    failure = "let go";
    return audio::DevicesPtr(nullptr, nullptr);
  };
  // Lets the held work go in the end, so the test ends either way.
  std::jthread letGo([latch](std::stop_token stop) {
    std::unique_lock lock(latch->mutex);
    latch->changed.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
    latch->open = true;
    latch->changed.notify_all();
  });
  using Clock = std::chrono::steady_clock;
  const std::set<std::string> before = test::threadIDs();
  auto microphone = std::make_unique<LiveMicrophone>(held);
  auto player = std::make_unique<SamplePlayer>(std::chrono::seconds(3), held);
  auto began = Clock::now();
  const auto started = microphone->start([](float) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
  EXPECT_FALSE(player->play(std::vector<float>(24'000, 0.5f)));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(15)) << "the talk or the play waited out the opening";
  began = Clock::now();
  EXPECT_TRUE(microphone->stop().empty());
  player->stop();
  microphone.reset();
  player.reset();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1)) << "a stop or letting go waited on the held thread";
  {
    std::lock_guard lock(latch->mutex);
    latch->open = true;
  }
  latch->changed.notify_all();
  // The held work ends after its owners, on its own.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!test::threadsStartedSince(before).empty() && Clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(test::threadsStartedSince(before), "") << "the held work never ended";
}

// An output that pulls 1,600 samples every 400 ms, as a server too slow for the
// player's patience: the player gives up waiting with sound still queued, and must still
// close the output once that has played out and the rest time has passed.
TEST(SlowOutput, TheOutputClosesOnceALateSoundHasPlayedOut) {
  struct State {
    std::mutex mutex;
    bool open = false;  // guarded by mutex
  };
  struct SlowPlayback final : audio::Playback {
    SlowPlayback(std::shared_ptr<State> s, audio::PlaybackSource& source)
        : state(std::move(s)), puller([this, &source](std::stop_token stop) {
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any pace;
            for (;;) {
              pace.wait_for(lock, stop, std::chrono::milliseconds(400), [] { return false; });
              if (stop.stop_requested()) return;
              std::byte pulled[1'600 * sizeof(float)];
              source.read(pulled, sizeof pulled);
            }
          }) {}
    ~SlowPlayback() override {
      puller.request_stop();
      puller.join();
      std::lock_guard lock(state->mutex);
      state->open = false;
    }
    size_t bufferBytes() const override { return 0; }
    std::string deviceID() const override { return "slow"; }
    void resume() override {}
    std::shared_ptr<State> state;
    std::jthread puller;
  };
  struct SlowDevices final : audio::Devices {
    explicit SlowDevices(std::shared_ptr<State> state) : state(std::move(state)) {}
    bool hasInput() override { return false; }
    std::unique_ptr<audio::Capture> openCapture(audio::Format, std::function<void()>, std::function<void()>,
                                                std::string& error) override {
      error = "no input";
      return nullptr;
    }
    std::unique_ptr<audio::Playback> openPlayback(audio::Format, size_t, audio::PlaybackSource& source,
                                                  std::string&) override {
      std::lock_guard lock(state->mutex);
      state->open = true;
      return std::make_unique<SlowPlayback>(state, source);
    }
    std::string defaultOutputID() override { return "slow"; }
    void watchOutputs(std::function<void()>) override {}
    std::shared_ptr<State> state;
  };
  auto state = std::make_shared<State>();
  const audio::DevicesOpener slow = [state](std::string&) {
    return audio::DevicesPtr(new SlowDevices(state), [](audio::Devices* d) { delete d; });
  };
  SamplePlayer player(std::chrono::milliseconds(100), slow);
  // Eight pulls' worth, pulled over 3.2 s; play waits at most 2 s beyond the sound's length
  // (0.53 s), so it gives up with sound still queued.
  player.play(std::vector<float>(8 * 1'600, 0.5f));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(state->mutex);
    open = state->open;
  }
  EXPECT_FALSE(open) << "the output stayed open after its sound played out";
}

// Without its model, or without its library (opened on first use), the recognizer says it
// is unavailable.
TEST(SystemRecognizer, MissingModelOrLibraryIsUnavailable) {
  const SystemTranscriber::LibraryOpener missingLibrary = [] {
    static LazyLibrary missing({"libpocketsphinx-missing.so.3"});
    static LazyLibrary sphinxbase({"libsphinxbase.so.3"});
    return SystemTranscriber::openLibrary(missing, sphinxbase);
  };
  struct Case {
    const char* name;
    std::filesystem::path folder;
    SystemTranscriber::LibraryOpener library;
  };
  for (const Case& c : {Case{"no model", "/nonexistent/model", &SystemTranscriber::systemLibrary},
                        Case{"no library", SystemTranscriber::defaultModelFolder(), missingLibrary}}) {
    SCOPED_TRACE(c.name);
    SystemTranscriber transcriber(c.folder, c.library);
    const auto prepared = transcriber.prepare({});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().voiceError(), VoiceError::onDeviceRecognitionUnavailable);
    const auto text = transcriber.transcribe(std::vector<float>(16000, 0.0f), {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().voiceError(), VoiceError::onDeviceRecognitionUnavailable);
  }
}

TEST(SystemVoice, MissingLibrarySaysNothingAndReturnsAtOnce) {
  LazyLibrary other({"libc.so.6"});
  EXPECT_EQ(SystemSpeaker::openLibrary(other), nullptr) << "a missing function must fail the whole table";
  SystemSpeaker speaker(nullptr, [] {
    static LazyLibrary missing({"libspeechd-missing.so.2"});
    return SystemSpeaker::openLibrary(missing);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(speaker.speak("Nobody hears this.")) << "told spoken without a client library";
  speaker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

// speech-dispatcher cannot be reached (its address names no socket): a text is not spoken and the speaker says so, and so does the service's
// state that the voice pane reads.
TEST(SystemVoice, AnUnreachableServiceSaysItCannotSpeak) {
  ::setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/speechd.sock", 1);
  SystemSpeaker speaker(nullptr);
  EXPECT_FALSE(speaker.speak("Nobody hears this."));
  EXPECT_EQ(SystemSpeaker::serviceAnswered(), false);
  EXPECT_TRUE(SystemSpeaker::installedVoices().empty());
  EXPECT_EQ(SystemSpeaker::serviceAnswered(), false);
}

TEST(SystemRecognizer, SilenceIsNoTextAndAStopEndsRecognition) {
  SystemTranscriber transcriber;
  ASSERT_TRUE(transcriber.prepare({}));
  const auto silence = transcriber.transcribe(std::vector<float>(16000 * 2, 0.0f), {});
  ASSERT_TRUE(silence);
  EXPECT_EQ(*silence, "");
  std::stop_source stop;
  stop.request_stop();
  const auto stopped = transcriber.transcribe(std::vector<float>(16000 * 2, 0.1f), stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().voiceError(), VoiceError::transcriptionFailed);
}

std::vector<std::byte> bytesOf(const std::vector<int16_t>& samples) {
  std::vector<std::byte> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(SampleConversion, FortyEightKilohertzStereoBecomesSixteenKilohertzMono) {
  SampleConverter converter(48'000, 2, SampleConverter::Format::int16, 16'000);
  // 4,096 stereo frames: left 0.5, right -0.25 → mono 0.125.
  std::vector<int16_t> frames;
  for (int i = 0; i < 4096; ++i) {
    frames.push_back(16384);
    frames.push_back(-8192);
  }
  size_t total = 0;
  for (int buffer = 0; buffer < 30; ++buffer) {
    const auto out = converter.convert(bytesOf(frames));
    EXPECT_NEAR(static_cast<double>(out.size()), 1365.33, 1.0);
    for (const float s : out) ASSERT_NEAR(s, 0.125f, 1e-4f);
    total += out.size();
  }
  // Over many buffers nothing is lost or doubled.
  EXPECT_NEAR(static_cast<double>(total), 30 * 4096 / 3.0, 1.0);
}

TEST(SampleConversion, PartialFramesCarryOverAndLevelsAreBounded) {
  SampleConverter converter(16'000, 1, SampleConverter::Format::int16, 16'000);
  const auto bytes = bytesOf({1000, 2000, 3000});
  EXPECT_EQ(converter.convert(std::span(bytes).first(3)).size(), 1u);  // one and a half samples
  const auto rest = converter.convert(std::span(bytes).subspan(3));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_NEAR(rest[0], 2000 / 32768.0f, 1e-6f);
  EXPECT_TRUE(converter.convert({}).empty());
  EXPECT_EQ(SampleConverter::level(std::vector<float>{}), 0.0f);
  EXPECT_EQ(SampleConverter::level(std::vector<float>{0.0f, -0.0f}), 0.0f);
  EXPECT_EQ(SampleConverter::level(std::vector<float>{0.2f, -1.0f}), 1.0f);
  EXPECT_EQ(SampleConverter::level(std::vector<float>{3.0f}), 1.0f);
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
