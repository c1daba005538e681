#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <iostream>
#include <sstream>
#include <thread>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/UUID.h"
#include "KokoroVoice/KokoroStore.h"
#include "TovikKit/voice/NaturalSpeaker.h"
#include "TovikKit/voice/VoiceHelper.h"
#include "support/ProcessThreads.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kModels = TOVIK_VOICE_MODELS;
const fs::path kLexicons = TOVIK_VOICE_FIXTURES;
const fs::path kRuntime = TOVIK_ORT_LIBRARY;
const fs::path kRealHelper = TOVIK_VOICE_HELPER;
const fs::path kFakeHelper = TOVIK_FAKE_VOICE_HELPER;

// "hello" through the stand-in model: its phoneme ids plus style row 5.
const std::vector<float> kHello{5, 55, 88, 59, 161, 36, 5};

}  // namespace

void PrintTo(const HelperError& error, std::ostream* os) { *os << "HelperError(" << int(error.kind) << ", " << error.text << ")"; }

namespace {

// Hears when a process has read a file through and closed it (inotify), so a test can swap
// the file only once the reader has what it needs.
class ModelReads {
 public:
  explicit ModelReads(const fs::path& file) : m_name(file.filename().string()) {
    m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd >= 0) inotify_add_watch(m_fd, file.parent_path().c_str(), IN_CLOSE_NOWRITE);
  }
  ~ModelReads() {
    if (m_fd >= 0) close(m_fd);
  }
  // Waits up to `limit` for the file to be closed after reading.
  bool waitForOne(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < until) {
      pollfd p{m_fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) != 1) continue;
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && m_name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  std::string m_name;
  int m_fd = -1;
};

SynthesisResult get(std::future<SynthesisResult> future, std::chrono::seconds limit = 60s) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return std::unexpected(HelperError{HelperError::Kind::broken, "test gave up"});
  }
  return future.get();
}

HelperError::Kind kindOf(const SynthesisResult& result) {
  EXPECT_FALSE(result.has_value());
  if (!result) std::cerr << "helper error: " << result.error().text << "\n";
  return result ? HelperError::Kind::broken : result.error().kind;
}

class VoiceFolder : public ::testing::Test {
 protected:
  fs::path folder = fs::temp_directory_path() / ("voice-app-" + newUUID());

  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The real helper's voice files: the runtime, a stand-in model, styles whose row r holds
  // r / 256 in each value, and the test lexicons.
  void fillWithStandIns(const std::string& model = "standin.onnx") {
    ASSERT_TRUE(fs::exists(kRuntime)) << "run scripts/install-deps to get the runtime library";
    fs::create_symlink(kRuntime, folder / KokoroStore::kRuntime);
    useModel(model);
    fs::copy_file(kLexicons / "us_gold.json", folder / KokoroStore::kGold);
    fs::copy_file(kLexicons / "us_silver.json", folder / KokoroStore::kSilver);
    std::string styles(510 * 256 * 4, '\0');
    for (size_t i = 0; i + 4 <= styles.size(); i += 4) {
      const float value = static_cast<float>(i / (256 * 4)) / 256.0f;
      std::memcpy(styles.data() + i, &value, 4);
    }
    ASSERT_TRUE(writeFileAtomically(folder / KokoroStore::kVoice, styles));
  }
  // Put in place by rename, so a helper that runs keeps the model it loaded.
  void useModel(const std::string& name) {
    fs::copy_file(kModels / name, folder / "model.tmp", fs::copy_options::overwrite_existing);
    fs::rename(folder / "model.tmp", folder / KokoroStore::kModel);
  }

  // "<pid> <text>" lines the fake helper logged, one per request it read.
  std::vector<std::pair<std::string, std::string>> requests() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream log(folder / "log");
    std::string pid, text;
    while (log >> pid && std::getline(log >> std::ws, text)) out.emplace_back(pid, text);
    return out;
  }

  // Waits up to `limit` for the process to end: gone, or a zombie its parent has not reaped.
  static bool exited(const std::string& pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
        return true;
      }
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  VoiceHelper::Options quick(std::chrono::milliseconds limit = 3s) {
    VoiceHelper::Options options;
    options.requestLimit = limit;
    options.shutdownGrace = 500ms;
    return options;
  }
};

TEST_F(VoiceFolder, RealHelperServesRequestsOnOneProcess) {
  fillWithStandIns();
  VoiceHelper helper(kRealHelper, folder);
  helper.warmUp();
  auto first = helper.samples("hello");
  auto empty = helper.samples("");
  EXPECT_EQ(get(std::move(first)), kHello);
  EXPECT_EQ(get(std::move(empty)), std::vector<float>{});
  EXPECT_EQ(get(helper.samples("hello")), kHello);
}

// Keeps what it is asked to play or say.
struct Heard final : SamplePlaying, Speaker {
  std::mutex mutex;
  std::vector<std::vector<float>> played;
  std::vector<std::string> said;
  bool play(std::vector<float> samples) override {
    std::lock_guard lock(mutex);
    played.push_back(std::move(samples));
    return true;
  }
  bool speak(const std::string& text) override {
    std::lock_guard lock(mutex);
    said.push_back(text);
    return true;
  }
  void stop() override {}
};

TEST_F(VoiceFolder, NaturalSpeakerPlaysWhatTheRealHelperSynthesizes) {
  fillWithStandIns();
  auto helper = std::make_shared<VoiceHelper>(kRealHelper, folder);
  auto heard = std::make_shared<Heard>();
  NaturalSpeaker speaker(helper, heard, heard, [] { return true; },
                         [](const std::string& text) { return text == "hi" ? std::string("hello") : text; });
  speaker.warmUp();
  speaker.prepare("hi");
  speaker.speak("hi");
  ASSERT_EQ(heard->played.size(), 1u);
  EXPECT_EQ(heard->played[0], kHello);
  EXPECT_TRUE(heard->said.empty());
}

TEST_F(VoiceFolder, NaturalSpeakerFallsBackWhenThereIsNoHelper) {
  auto helper = std::make_shared<VoiceHelper>(std::nullopt, folder);
  auto heard = std::make_shared<Heard>();
  NaturalSpeaker speaker(helper, heard, heard, [] { return true; }, [](const std::string& text) { return text; });
  speaker.speak("hello");
  EXPECT_TRUE(heard->played.empty());
  EXPECT_EQ(heard->said, std::vector<std::string>{"hello"});
}

TEST_F(VoiceFolder, HungHelperIsAbandonedAndTheNextRequestGetsAFreshOne) {
  fillWithStandIns("hang.onnx");
  ModelReads reads(folder / KokoroStore::kModel);
  VoiceHelper helper(kRealHelper, folder, quick(8s));
  auto hung = helper.samples("hello");
  auto next = helper.samples("hello");  // queued behind the hung one
  // The model the next helper loads answers; the hung helper was stopped, not waited for.
  ASSERT_TRUE(reads.waitForOne(30s)) << "the first helper never read its model";
  useModel("standin.onnx");
  EXPECT_EQ(kindOf(get(std::move(hung))), HelperError::Kind::timedOut);
  EXPECT_EQ(get(std::move(next)), kHello);
}

// A helper that stops doing anything (stopped by a signal, or asleep) is ended after the
// stall limit, well before the request's own limit, and the next request gets a fresh one.
// A helper busy working (the hung model above runs flat out) is not cut by it.
TEST_F(VoiceFolder, AHelperThatDoesNothingIsEndedAfterTheStallLimit) {
  fillWithStandIns();
  VoiceHelper::Options options = quick(30s);
  options.stallLimit = 1s;
  VoiceHelper helper(kRealHelper, folder, options);
  ASSERT_EQ(get(helper.samples("hello")), kHello);
  pid_t served = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(TovikVoice)") == std::string::npos) continue;
    int parent = 0;
    std::istringstream(line.substr(line.rfind(')') + 4)) >> parent;
    if (parent == getpid()) served = std::stoi(entry.path().filename().string());
  }
  ASSERT_GT(served, 0) << "the helper is not among this test's children";
  ASSERT_EQ(kill(served, SIGSTOP), 0);
  const auto began = Clock::now();
  EXPECT_EQ(kindOf(get(helper.samples("hello"))), HelperError::Kind::timedOut);
  const double took = std::chrono::duration<double>(Clock::now() - began).count();
  kill(served, SIGCONT);
  EXPECT_LT(took, 10.0) << "a stopped helper was waited on for the request's whole limit";
  EXPECT_TRUE(exited(std::to_string(served), 10s)) << "the stopped helper was left running";
  EXPECT_EQ(get(helper.samples("hello")), kHello);

  // A fake helper asleep in a request is no different.
  VoiceHelper sleeper(kFakeHelper, folder, options);
  const auto slept = Clock::now();
  EXPECT_EQ(kindOf(get(sleeper.samples("hang"))), HelperError::Kind::timedOut);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - slept).count(), 10.0);
}

TEST_F(VoiceFolder, ShutDownDuringAHungRequestIsBounded) {
  fillWithStandIns("hang.onnx");
  ModelReads reads(folder / KokoroStore::kModel);
  VoiceHelper helper(kRealHelper, folder, quick(600s));
  auto hung = helper.samples("hello");
  auto queued = helper.samples("hello");
  // The helper has its model and hangs on the request.
  ASSERT_TRUE(reads.waitForOne(30s)) << "the helper never read its model";
  const auto began = Clock::now();
  helper.shutDown();
  EXPECT_LT(Clock::now() - began, 20s) << "shutDown waited for the hung helper";
  EXPECT_EQ(kindOf(get(std::move(hung))), HelperError::Kind::timedOut);
  EXPECT_EQ(kindOf(get(std::move(queued))), HelperError::Kind::closed);
  // Usable again afterwards, with a new helper.
  useModel("standin.onnx");
  EXPECT_EQ(get(helper.samples("hello")), kHello);
}

// A piece being made is let finish within the grace of a shutdown; the short grace of a quit
// cuts it instead of waiting for it.
TEST_F(VoiceFolder, AShutDownLetsThePieceBeingMadeFinishOnlyWithinItsGrace) {
  struct Case {
    std::chrono::milliseconds grace;
    bool heard;
  };
  for (const Case c : {Case{5s, true}, Case{100ms, false}}) {
    SCOPED_TRACE(c.grace.count());
    fs::remove(folder / "log");
    VoiceHelper helper(kFakeHelper, folder, quick(30s));
    auto slow = helper.samples("slow");
    const auto until = Clock::now() + 30s;
    while (requests().empty() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(requests().empty()) << "the helper never got the request";
    helper.shutDown(c.grace);
    const auto got = get(std::move(slow));
    EXPECT_EQ(bool(got), c.heard);
    if (!c.heard) EXPECT_EQ(kindOf(got), HelperError::Kind::timedOut);
  }
}

TEST_F(VoiceFolder, NoHelperProgramFailsAtOnceWithMissing) {
  EXPECT_EQ(VoiceHelper::bundled(folder), std::nullopt);
  std::ofstream(folder / "TovikVoice") << "#!/bin/sh\n";
  EXPECT_EQ(VoiceHelper::bundled(folder), std::nullopt) << "not executable";
  fs::permissions(folder / "TovikVoice", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(VoiceHelper::bundled(folder), folder / "TovikVoice");

  VoiceHelper helper(std::nullopt, folder);
  helper.warmUp();
  EXPECT_EQ(kindOf(get(helper.samples("hello"))), HelperError::Kind::missing);
}

// The client is built at launch: its thread starts with the first request, and a shutdown
// before any (a quit at once) has nothing to stop.
TEST_F(VoiceFolder, TheClientStartsItsThreadWithTheFirstRequest) {
  const auto before = test::threadIDs();
  VoiceHelper helper(kFakeHelper, folder, quick());
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started by building the client";
  helper.shutDown();
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started by shutting down a client never asked";

  EXPECT_EQ(get(helper.samples("abc")), (std::vector<float>{3, 0.5}));
  ASSERT_EQ(requests().size(), 1u);
  helper.shutDown();
  EXPECT_TRUE(exited(requests()[0].first, 10s)) << "the shutdown left the helper running";
  EXPECT_EQ(get(helper.samples("ab")), (std::vector<float>{2, 0.5}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].first, log[1].first) << "after a shutdown the next request starts a new helper";
}

TEST_F(VoiceFolder, FailureReplyIsPassedOnAndTheHelperKept) {
  VoiceHelper helper(kFakeHelper, folder, quick());
  const auto failed = get(helper.samples("fail:The voice could not speak."));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (HelperError{HelperError::Kind::failed, "The voice could not speak."}));
  EXPECT_EQ(get(helper.samples("abc")), (std::vector<float>{3, 0.5}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 2u) << "a failure reply is not retried";
  EXPECT_EQ(log[0].first, log[1].first) << "the same helper serves the next request";
}

TEST_F(VoiceFolder, HelperThatDiesMidReplyIsReplacedOnce) {
  VoiceHelper helper(kFakeHelper, folder, quick());
  EXPECT_EQ(get(helper.samples("die-once")), (std::vector<float>{8, 0.5}));
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].first, log[1].first);

  EXPECT_EQ(kindOf(get(helper.samples("die"))), HelperError::Kind::broken);
  EXPECT_EQ(requests().size(), 4u) << "exactly one retry";
}

TEST_F(VoiceFolder, HostileRepliesAreBounded) {
  VoiceHelper helper(kFakeHelper, folder, quick(2s));
  // A count over the frame limit is refused before anything is allocated for it.
  EXPECT_EQ(kindOf(get(helper.samples("huge"))), HelperError::Kind::broken);
  // A reply that never completes ends at the time limit, without a retry.
  EXPECT_EQ(kindOf(get(helper.samples("trickle"))), HelperError::Kind::timedOut);
  const auto log = requests();
  ASSERT_EQ(log.size(), 3u) << (log.empty() ? "" : log.back().second);
  EXPECT_EQ(log[0].second, "huge");
  EXPECT_EQ(log[1].second, "huge") << "a malformed reply is retried once";
  EXPECT_EQ(log[2].second, "trickle");
  EXPECT_EQ(get(helper.samples("ok")), (std::vector<float>{2, 0.5}));
}

TEST_F(VoiceFolder, ExitedHelperIsRestartedWithoutARetry) {
  VoiceHelper helper(kFakeHelper, folder, quick());
  EXPECT_EQ(get(helper.samples("exit")), std::vector<float>{1});
  // It has exited, as after its idle limit.
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_TRUE(exited(requests()[0].first, 10s)) << "the helper did not exit";
  EXPECT_EQ(get(helper.samples("abc")), (std::vector<float>{3, 0.5}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].first, log[1].first);
}

// Each kept file damaged as a cut download or a bad disk leaves it: the real helper refuses
// it (at its start, or at the first text it makes no sound for) and says why; the client hands that reason on as `damaged`, logs it, and starts
// no further helper for those files until a shutdown.
TEST_F(VoiceFolder, DamagedVoiceFilesAreToldWithTheHelpersReasonAndNotRetried) {
  const auto halve = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(file);  // a link to a shared file stays as it was
    ASSERT_TRUE(writeFileAtomically(file, bytes.substr(0, bytes.size() / 2)));
  };
  const auto scramble = [](const fs::path& file) {
    const auto size = fs::file_size(file);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    fs::remove(file);
    ASSERT_TRUE(writeFileAtomically(file, bytes));
  };
  struct Case {
    std::string file;
    std::function<void(const fs::path&)> damage;
  };
  // Other bytes at the same size pass every check at the start; the style file's make the
  // model's samples not numbers at the first text.
  const auto notNumbers = [](const fs::path& file) {
    const auto size = fs::file_size(file);
    std::string bytes(size, '\0');
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(bytes.data() + i, &nan, 4);
    fs::remove(file);
    ASSERT_TRUE(writeFileAtomically(file, bytes));
  };
  std::vector<Case> cases;
  for (const auto& file : KokoroStore::defaultFiles()) cases.push_back({file.name, halve});
  cases.push_back({std::string(KokoroStore::kModel), scramble});
  cases.push_back({std::string(KokoroStore::kVoice), notNumbers});
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    fillWithStandIns();
    damage(folder / name);
    // Counts the helpers started: one line each.
    const fs::path starts = folder / "starts";
    const fs::path wrapper = folder / "helper.sh";
    const auto writeWrapper = [&] {
      std::ofstream script(wrapper);
      script << "#!/bin/sh\necho started >> '" << starts.string() << "'\nexec '" << kRealHelper.string() << "' \"$@\"\n";
      script.close();
      fs::permissions(wrapper, fs::perms::owner_all);
    };
    writeWrapper();
    std::vector<std::string> told;
    std::mutex toldMutex;
    VoiceHelper::Options options = quick(20s);
    options.damaged = [&](const std::string& reason) {
      std::lock_guard lock(toldMutex);
      told.push_back(reason);
    };
    VoiceHelper helper(wrapper, folder, options);
    const auto first = get(helper.samples("hello"));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, HelperError::Kind::damaged) << first.error().text;
    EXPECT_NE(first.error().text.find("voice"), std::string::npos) << "not the helper's reason: " << first.error().text;
    EXPECT_EQ(helper.damage(), first.error().text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kindOf(get(helper.samples("hello"))), HelperError::Kind::damaged);
    const auto startCount = [&] {
      std::ifstream in(starts);
      return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    EXPECT_EQ(startCount(), 1) << "a helper was started again for files it refused";
    {
      std::lock_guard lock(toldMutex);
      EXPECT_EQ(told, std::vector<std::string>{first.error().text});
    }
    // New files after a shutdown: the next request starts a helper again.
    helper.shutDown();
    EXPECT_EQ(helper.damage(), std::nullopt);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fillWithStandIns();
    writeWrapper();
    EXPECT_EQ(get(helper.samples("hello")), kHello);
  }
}

TEST_F(VoiceFolder, RequestsAreServedInOrder) {
  VoiceHelper helper(kFakeHelper, folder, quick());
  std::vector<std::future<SynthesisResult>> futures;
  std::vector<std::thread> callers;
  for (int i = 1; i <= 5; ++i) futures.push_back(helper.samples(std::string(static_cast<size_t>(i), 'x')));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(get(std::move(futures[i - 1])), (std::vector<float>{float(i), 0.5}));
  const auto log = requests();
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(log[i].second, std::string(i + 1, 'x'));
}

}  // namespace
}  // namespace tovik
