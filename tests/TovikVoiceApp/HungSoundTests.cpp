// The engines on a desktop whose sound server accepts the connection and never answers (a
// hung PulseAudio): a real socket of the test's own, given as PULSE_SERVER before anything
// touches sound. Qt Multimedia then waits half a minute inside its first opening.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TovikKit/voice/LiveMicrophone.h"
#include "TovikKit/voice/SamplePlayer.h"

namespace tovik {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Accepts every connection and keeps it, reading and answering nothing.
void serveSilently(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("silent sound server");
    std::abort();
  }
  std::thread([listener] {
    for (;;) ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // held open for the run
  }).detach();
}

template <typename F>
Clock::duration timed(F&& f) {
  const auto began = Clock::now();
  f();
  return Clock::now() - began;
}

// The talk: the microphone says it cannot be reached within its patience, each time it is
// tried; a stop waits for nothing, and letting it go (as quitting does) is prompt.
TEST(HungSound, TheMicrophoneGivesUpAndNothingWaitsForTheServer) {
  auto microphone = std::make_unique<LiveMicrophone>();
  std::expected<void, VoiceFailure> started;
  const auto first = timed([&] { started = microphone->start([](float) {}); });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
  EXPECT_LT(first, 8s) << "the talk waited on the sound server";
  EXPECT_LT(timed([&] { EXPECT_TRUE(microphone->stop().empty()); }), 1s);
  const auto again = timed([&] { started = microphone->start([](float) {}); });
  ASSERT_FALSE(started) << "a talk behind a held opening";
  EXPECT_EQ(started.error().voiceError(), VoiceError::noMicrophone);
  EXPECT_LT(again, 8s) << "a second talk waited on the sound server";
  EXPECT_LT(timed([&] { microphone.reset(); }), 1s) << "letting the microphone go waited on the sound server";
}

// A spoken reply: the player says nothing could be heard, and lets go promptly.
TEST(HungSound, ThePlayerSaysNothingWasHeardAndLetsGoPromptly) {
  auto player = std::make_unique<SamplePlayer>();
  bool heard = true;
  EXPECT_LT(timed([&] { heard = player->play(std::vector<float>(SamplePlayer::kRate, 0.5f)); }), 8s);
  EXPECT_FALSE(heard) << "told heard on a sound server that never answered";
  EXPECT_LT(timed([&] { EXPECT_FALSE(player->play(std::vector<float>(SamplePlayer::kRate, 0.5f))); }), 8s);
  EXPECT_LT(timed([&] { player->stop(); }), 1s);
  EXPECT_LT(timed([&] { player.reset(); }), 1s) << "letting the player go waited on the sound server";
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char folder[] = "/tmp/tovik-hung-sound.XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  const std::string socket = std::string(folder) + "/native";
  tovik::serveSilently(socket);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  QCoreApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(folder);
  return result;
}
