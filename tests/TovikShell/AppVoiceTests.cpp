// The voice stack the launch builds before the tray icon: building it starts no thread, and
// the system voices are not listed at launch (listing starts speech-dispatcher) but when the
// voice picker asks, off the main thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "ShellFixture.h"
#include "Storage/ConversationStore.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "Storage/SettingsStore.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/shell/AppVoice.h"
#include "support/ProcessThreads.h"

namespace tovik {
namespace {

using testing::ShellTest;

class VoiceStack : public ShellTest {
 protected:
  VoiceStack() {
    testing::ensureApplication();
    setEnv("TOVIK_HOME", (root / "home").string());
    std::filesystem::create_directories(root / "home");
    preferences = std::make_shared<Preferences>(root / "home" / "Preferences.json");
    conversations = std::make_shared<ConversationStore>(root / "home" / "Conversations");
    SessionParts parts;
    parts.settingsStore = std::make_shared<SettingsStore>(preferences, "settings");
    parts.secrets = std::make_shared<InMemorySecretStore>();
    parts.conversations = conversations;
    parts.makeBrain = [](const AppSettings&) { return std::shared_ptr<Brain>(); };
    parts.chatFiles = std::make_shared<IntakeChatFiles>(*conversations);
    session = std::make_unique<Session>(std::move(parts));
  }

  // Runs the event loop until `done` holds, at most 10 s; gives the answer it saw.
  template <typename Done>
  static bool spinUntil(Done done, qint64 limitMs = 10'000) {
    QElapsedTimer timer;
    timer.start();
    bool met = false;
    while (!(met = done()) && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return met;
  }

  std::shared_ptr<Preferences> preferences;
  std::shared_ptr<ConversationStore> conversations;
  std::unique_ptr<Session> session;
};

TEST_F(VoiceStack, BuildingItStartsNoThreadAndListsNoVoicesUntilThePickerAsks) {
  struct Listing {
    std::mutex mutex;
    std::optional<std::thread::id> on;  // guarded by mutex
  };
  auto listing = std::make_shared<Listing>();
  const VoiceCatalog::Lister voices = [listing] {
    std::lock_guard lock(listing->mutex);
    listing->on = std::this_thread::get_id();
    return std::vector<VoiceOption>{{"voice-a", "Voice A", "en-US", 1}};
  };
  const auto listed = [listing] {
    std::lock_guard lock(listing->mutex);
    return listing->on;
  };

  const auto before = test::threadIDs();
  auto voice = std::make_unique<AppVoice>(*session, voices);
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started while the launch builds the voice stack";
  // Quitting before anything was said or heard: the helper has nothing to stop.
  voice->shutDown();
  EXPECT_EQ(test::threadsStartedSince(before), "");

  bool told = false;
  voice->watchVoices([&told] { told = true; });
  // The launch runs on (the settings change, the event loop runs what was queued before a
  // marker queued last): no listing thread was started, so nothing is or will be listed.
  session->updateSettings([](AppSettings& settings) { settings.speakingVoice = "voice-a"; });
  bool marked = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&marked] { marked = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(spinUntil([&] { return marked; }));
  EXPECT_EQ(test::threadsStartedSince(before), "") << "a thread was started at launch";
  EXPECT_FALSE(listed()) << "the system voices were listed at launch";

  // The voice picker is shown: it lists, off the main thread, and its rows are told.
  voice->catalog()->refresh();
  ASSERT_TRUE(spinUntil([&] { return told; })) << "the listing never started or never told";
  ASSERT_TRUE(listed());
  EXPECT_NE(*listed(), std::this_thread::get_id()) << "the voices were listed on the main thread";
  ASSERT_EQ(voice->catalog()->installed().size(), 1u);
  EXPECT_EQ(voice->catalog()->installed()[0].id, "voice-a");
}

TEST_F(VoiceStack, AStackGoneBeforeTheEventLoopRunsListsNothing) {
  auto listed = std::make_shared<std::atomic<bool>>(false);
  auto voice = std::make_unique<AppVoice>(*session, [listed] {
    *listed = true;
    return std::vector<VoiceOption>{};
  });
  voice.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(listed->load());
}

// Quitting while the preview is being said: its thread goes on after the stack is gone, and
// reads nothing of it (the sanitizer build tells a read of a freed stack).
TEST_F(VoiceStack, APreviewThatOutlivesTheStackReadsNothingOfIt) {
  // No speech service answers: each preview ends soon after it starts.
  setEnv("SPEECHD_ADDRESS", "unix_socket:" + (root / "no-speech").string());
  const auto previews = [] { return test::threadsStartedSince({}).find("voice-preview") != std::string::npos; };
  for (int round = 0; round < 10; ++round) {
    auto voice = std::make_unique<AppVoice>(*session, [] { return std::vector<VoiceOption>{}; });
    voice->previewVoice();
    voice.reset();
  }
  // Generous: ten speech clients giving up on a missing service take a while on a loaded machine.
  EXPECT_TRUE(spinUntil([&] { return !previews(); }, 60'000)) << test::threadsStartedSince({});
}

}  // namespace
}  // namespace tovik
