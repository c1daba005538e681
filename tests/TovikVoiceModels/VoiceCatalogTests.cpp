#include "TovikKit/voice/VoiceCatalog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "TovikKit/voice/SystemSpeaker.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Voices = std::vector<VoiceOption>;

VoiceOption voice(std::string id, std::string name, std::string language, int quality) {
  return VoiceOption{std::move(id), std::move(name), std::move(language), quality};
}

std::vector<std::string> ids(const Voices& voices) {
  std::vector<std::string> out;
  for (const auto& v : voices) out.push_back(v.id);
  return out;
}

TEST(VoiceCatalog, LabelsNameTheGradeAndLanguage) {
  EXPECT_EQ(voice("a", "Ava", "en-US", 3).label(), "Ava (Premium, en-US)");
  EXPECT_EQ(voice("a", "Ava", "en-US", 4).label(), "Ava (Premium, en-US)");
  EXPECT_EQ(voice("b", "Amy", "en-GB", 2).label(), "Amy (Enhanced, en-GB)");
  EXPECT_EQ(voice("c", "Fred", "en-US", 1).label(), "Fred (en-US)");
}

struct SelectCase {
  const char* name;
  Voices voices;
  std::vector<std::string> selectable;
};

class Selectable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selectable, FiltersAndOrders) { EXPECT_EQ(ids(VoiceCatalog::selectable(GetParam().voices)), GetParam().selectable); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Selectable,
    ::testing::Values(
        SelectCase{"empty", {}, {}},
        SelectCase{"englishOnly", {voice("gb", "Amy", "en-GB", 1), voice("fr", "Zoé", "fr-FR", 3)}, {"gb"}},
        SelectCase{"excludedFamilies",
                   {voice("com.apple.speech.synthesis.voice.Bells", "Bells", "en-US", 1),
                    voice("com.apple.eloquence.en-US.Rocko", "Rocko", "en-US", 1), voice("ok", "Kate", "en-US", 1)},
                   {"ok"}},
        SelectCase{"usBeforeOthersAtEqualQuality",
                   {voice("amy", "Amy", "en-GB", 2), voice("zoe", "Zoe", "en-US", 2)}, {"zoe", "amy"}},
        SelectCase{"byNameAtEqualQualityAndLanguage",
                   {voice("zoe", "Zoe", "en-US", 2), voice("amy", "Amy", "en-US", 2), voice("au", "Lee", "en-AU", 3)},
                   {"au", "amy", "zoe"}},
        SelectCase{"plainCharacterOrder", {voice("b", "bob", "en-US", 1), voice("a", "Zed", "en-US", 1)}, {"a", "b"}},
        SelectCase{"tiesKeepTheirOrder", {voice("x", "Sam", "en-US", 1), voice("y", "Sam", "en-US", 1)}, {"x", "y"}}),
    [](const auto& info) { return std::string(info.param.name); });

const Voices kPlain{voice("fred", "Fred", "en-US", 1), voice("kate", "Kate", "en-GB", 1)};
const Voices kMixed{voice("fred", "Fred", "en-US", 1), voice("ava", "Ava", "en-US", 3), voice("amy", "Amy", "en-GB", 2),
                    voice("com.apple.eloquence.en-US.Rocko", "Rocko", "en-US", 3), voice("fr", "Zoé", "fr-FR", 3)};

TEST(VoiceCatalog, ResolvesTheSavedChoiceOrTheBestGoodVoice) {
  struct Case {
    std::string saved;
    const Voices* voices;
    std::optional<std::string> resolved;
  };
  const Voices none;
  const std::vector<Case> cases{
      {"", &none, std::nullopt},
      {"fred", &none, std::nullopt},
      {"", &kPlain, std::nullopt},
      {"kate", &kPlain, "kate"},
      {"", &kMixed, "ava"},
      {"fred", &kMixed, "fred"},           // kept even though better voices exist
      {"gone", &kMixed, "ava"},            // no longer installed
      {"fr", &kMixed, "ava"},              // not English
      {"com.apple.eloquence.en-US.Rocko", &kMixed, "ava"},
  };
  for (const auto& c : cases) EXPECT_EQ(VoiceCatalog::resolve(c.saved, *c.voices), c.resolved) << c.saved;
}

TEST(VoiceCatalog, SuggestsABetterVoiceOnlyWhenOneIsInstalled) {
  EXPECT_EQ(VoiceCatalog::better("fred", kMixed), kMixed[1]);
  EXPECT_EQ(VoiceCatalog::better("amy", kMixed), kMixed[1]);
  EXPECT_FALSE(VoiceCatalog::better("ava", kMixed));
  EXPECT_FALSE(VoiceCatalog::better("fr", kMixed));
  EXPECT_FALSE(VoiceCatalog::better("fred", kPlain));  // same quality as the best
  EXPECT_FALSE(VoiceCatalog::better("fred", {}));
}

TEST(VoiceCatalog, KnowsWhetherAnyGoodVoiceCanBeOffered) {
  EXPECT_TRUE(VoiceCatalog::hasNaturalVoice(kMixed));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice(kPlain));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice({}));
  EXPECT_FALSE(VoiceCatalog::hasNaturalVoice({voice("fr", "Zoé", "fr-FR", 3)}));
}

// A lister the test answers by hand, as a slow or silent speech-dispatcher would.
class HeldLister {
 public:
  VoiceCatalog::Lister lister() {
    return [state = m_state] {
      std::unique_lock lock(state->mutex);
      ++state->asked;
      state->changed.notify_all();
      const int mine = state->asked;
      state->changed.wait(lock, [&] { return state->answers.contains(mine); });
      return state->answers[mine];
    };
  }
  // Answers the n-th listing (from 1).
  void answer(int n, Voices voices) {
    std::lock_guard lock(m_state->mutex);
    m_state->answers[n] = std::move(voices);
    m_state->changed.notify_all();
  }
  // Waits up to 10 s until `n` listings were asked for.
  bool asked(int n) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, 10s, [&] { return m_state->asked >= n; });
  }
  int askedNow() {
    std::lock_guard lock(m_state->mutex);
    return m_state->asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    std::map<int, Voices> answers;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs `f` and tells whether it returned within two seconds.
bool returnsAtOnce(std::function<void()> f) {
  auto done = std::async(std::launch::async, std::move(f));
  return done.wait_for(2s) == std::future_status::ready;
}

struct Changes {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void note() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool reach(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count >= n; });
  }
};

TEST(VoiceCatalog, ListsOnItsOwnThreadAndKeepsTheLastAnswer) {
  HeldLister system;
  Changes changes;
  VoiceCatalog catalog(system.lister());
  catalog.setOnChange([&] { changes.note(); });
  EXPECT_TRUE(VoiceCatalog(nullptr).installed().empty());

  // Neither asking for the voices nor listing them waits for the system.
  EXPECT_TRUE(returnsAtOnce([&] { EXPECT_TRUE(catalog.installed().empty()); }));
  EXPECT_TRUE(returnsAtOnce([&] { catalog.refresh(); }));
  ASSERT_TRUE(system.asked(1));
  catalog.refresh();  // one listing at a time
  system.answer(1, kPlain);
  ASSERT_TRUE(changes.reach(1));
  EXPECT_EQ(catalog.installed(), kPlain);
  EXPECT_EQ(system.askedNow(), 1);

  // A voice installed while the app runs appears at the next listing.
  catalog.refresh();
  ASSERT_TRUE(system.asked(2));
  system.answer(2, kMixed);
  ASSERT_TRUE(changes.reach(2));
  EXPECT_EQ(catalog.installed(), kMixed);

  // A server out of reach answers nothing: the voices known stay, and it is asked again next time.
  catalog.refresh();
  ASSERT_TRUE(system.asked(3));
  system.answer(3, {});
  // Once that listing has ended, the next refresh asks again.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (system.askedNow() < 4 && std::chrono::steady_clock::now() < until) {
    catalog.refresh();
    std::this_thread::yield();
  }
  ASSERT_EQ(system.askedNow(), 4);
  system.answer(4, kPlain);
  ASSERT_TRUE(changes.reach(3));
  EXPECT_EQ(catalog.installed(), kPlain);
}

TEST(VoiceCatalog, AListingPastItsDeadlineIsGivenUp) {
  HeldLister system;
  Changes changes;
  VoiceCatalog catalog(system.lister(), {.deadline = 0ms, .maxAbandoned = 1});
  catalog.setOnChange([&] { changes.note(); });
  catalog.refresh();
  ASSERT_TRUE(system.asked(1));
  catalog.refresh();  // the first never answered in time: a fresh one
  ASSERT_TRUE(system.asked(2));
  catalog.refresh();  // one given up already: no more threads for a silent server
  system.answer(2, kPlain);
  ASSERT_TRUE(changes.reach(1));
  system.answer(1, kMixed);  // too late: dropped
  catalog.refresh();
  ASSERT_TRUE(system.asked(3));
  system.answer(3, kPlain);
  EXPECT_EQ(catalog.installed(), kPlain);
}

// Nothing lists the voices at launch: the first text said waits for a first listing (at most
// the deadline, or until it is stopped); once one has answered, even with nothing, it waits no more.
TEST(VoiceCatalog, TheFirstTextSaidWaitsForAFirstListingOnly) {
  HeldLister system;
  VoiceCatalog catalog(system.lister());
  auto first = std::async(std::launch::async, [&] { return catalog.awaitInstalled({}); });
  ASSERT_TRUE(system.asked(1));
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout) << "did not wait for the listing";
  system.answer(1, kPlain);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), kPlain);
  EXPECT_TRUE(returnsAtOnce([&] { EXPECT_EQ(catalog.awaitInstalled({}), kPlain); }));
  EXPECT_EQ(system.askedNow(), 1);

  // A server out of reach: an empty answer counts as the first, and is not waited for again.
  HeldLister silent;
  VoiceCatalog unreachable(silent.lister());
  auto empty = std::async(std::launch::async, [&] { return unreachable.awaitInstalled({}); });
  ASSERT_TRUE(silent.asked(1));
  silent.answer(1, {});
  ASSERT_EQ(empty.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(returnsAtOnce([&] { EXPECT_TRUE(unreachable.awaitInstalled({}).empty()); }));
  EXPECT_EQ(silent.askedNow(), 1);

  // A listing that never answers: a stop ends the wait at once; the deadline ends it too.
  HeldLister held;
  VoiceCatalog stopped(held.lister(), {.deadline = 60s, .maxAbandoned = 1});
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return stopped.awaitInstalled(stop.get_token()); });
  ASSERT_TRUE(held.asked(1));
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().empty());
  HeldLister late;
  VoiceCatalog brief(late.lister(), {.deadline = 100ms, .maxAbandoned = 1});
  EXPECT_TRUE(returnsAtOnce([&] { EXPECT_TRUE(brief.awaitInstalled({}).empty()); }));
  held.answer(1, {});
  late.answer(1, {});
}

// A speech-dispatcher that takes the connection and never says a word.
class SilentServer {
 public:
  SilentServer() {
    m_path = std::filesystem::temp_directory_path() / ("tovik-silent-" + std::to_string(getpid()) + ".sock");
    std::filesystem::remove(m_path);
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_socket, 8) != 0) {
      ADD_FAILURE() << "no socket";
    }
  }
  ~SilentServer() {
    // Closing the socket releases the listing still waiting for an answer.
    ::shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    std::filesystem::remove(m_path);
  }
  // Waits up to 10 s for a client and keeps it, unanswered.
  bool accepted() {
    pollfd p{m_socket, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    m_client = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    return m_client >= 0;
  }
  void hangUp() {
    if (m_client >= 0) close(m_client);
    m_client = -1;
  }
  std::string address() const { return "unix_socket:" + m_path.string(); }

 private:
  std::filesystem::path m_path;
  int m_socket = -1;
  int m_client = -1;
};

TEST(VoiceCatalog, ASilentSpeechDispatcherHoldsNothingUp) {
  SilentServer server;
  const char* before = std::getenv("SPEECHD_ADDRESS");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("SPEECHD_ADDRESS", server.address().c_str(), 1);
  {
    VoiceCatalog catalog(&SystemSpeaker::installedVoices);
    EXPECT_TRUE(returnsAtOnce([&] { catalog.refresh(); }));
    ASSERT_TRUE(server.accepted());
    EXPECT_TRUE(returnsAtOnce([&] { EXPECT_TRUE(catalog.installed().empty()); }));
  }  // the catalog goes without waiting for its listing
  server.hangUp();
  if (saved) {
    setenv("SPEECHD_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("SPEECHD_ADDRESS");
  }
}

}  // namespace
}  // namespace tovik
