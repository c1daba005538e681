/*
 * Runs the voice helper program as a child process and judges it from outside, by its reply
 * frames, exit status and error text. A fixture builds a temporary voice folder that is good as it
 * stands; a test may then swap or damage a file in it before spawning the helper on that folder.
 * Requests go down the child's input pipe, and replies come back through KokoroWire under a
 * deadline. The order matters: files are prepared before the spawn, and the input stays open until
 * a test wants the helper to see its end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/UUID.h"
#include "KokoroVoice/KokoroStore.h"
#include "KokoroVoice/KokoroWire.h"

// POSIX leaves this declaration to the program; the constructor copies the list so that the child
// inherits the test's environment plus any extra entries.
extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kModels = TOVIK_VOICE_MODELS;
const fs::path kLexicons = TOVIK_VOICE_FIXTURES;
const std::string kLibrary = TOVIK_ORT_LIBRARY;
const std::string kHelper = TOVIK_VOICE_HELPER;

// The helper as a real child process with pipes on its standard input, output and error.
class Helper {
 public:
  explicit Helper(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment = {}) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copies made by dup2 on
    // 0, 1 and 2 survive, since dup2 clears the flag. Otherwise the child would hold a write end
    // of its own input and would not see end of input after closeInput().
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args{kHelper};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of `args`, so that vector must not change or go away
    // before the spawn. The null pointer marks the end of the list, as it does for `envp`.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&m_pid, kHelper.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. Keeping out[1] or err[1] open here would stop drain() from
    // seeing end of file after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    m_started = Clock::now();
  }

  ~Helper() {
    closeInput();
    closeOutput();
    if (m_err >= 0) close(m_err);
    // No status yet means the child has not been reaped, so the pid is still ours: it is killed
    // and then waited for, leaving no zombie. Once reaped, the pid may belong to another process
    // and must not be signalled.
    if (!m_status) {
      kill(m_pid, SIGKILL);
      int status;
      waitpid(m_pid, &status, 0);
    }
  }

  // True only if the whole frame went out in a single write; a partial write counts as failure.
  bool send(std::string_view text) {
    const std::string frame = KokoroWire::request(text);
    return ::write(m_in, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }
  // Skips the framing, so a test can send bytes that KokoroWire::request would not produce.
  bool sendRaw(std::string_view bytes) { return ::write(m_in, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

  // Reads one reply, waiting at most `limit`.
  std::expected<KokoroWire::Reply, KokoroWire::WireError> reply(std::chrono::milliseconds limit = 30s) {
    // Fixed once, so however many reads the reply takes, they share one limit rather than getting
    // a fresh one each.
    const auto deadline = Clock::now() + limit;
    return KokoroWire::readReply([&](size_t n) -> std::expected<std::string, KokoroWire::WireError> {
      if (!waitReadable(m_out, deadline)) return std::unexpected(KokoroWire::WireError::readFailed);
      std::string buffer(n, '\0');
      const ssize_t got = ::read(m_out, buffer.data(), n);
      if (got < 0) return std::unexpected(KokoroWire::WireError::readFailed);
      // A read may bring fewer than n bytes, and brings none at end of file; the shorter string
      // tells readReply so.
      buffer.resize(static_cast<size_t>(got));
      return buffer;
    });
  }

  // Everything left on standard output until it closes.
  std::string restOfOutput(std::chrono::milliseconds limit = 30s) { return drain(m_out, limit); }
  std::string errors(std::chrono::milliseconds limit = 30s) { return drain(m_err, limit); }

  void closeInput() {
    // Setting -1 makes a second call harmless, which matters because the destructor closes again
    // after a test has done so.
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  void closeOutput() {
    if (m_out >= 0) close(m_out);
    m_out = -1;
  }

  // The exit status, or none when it was signalled or did not end within `limit`.
  std::optional<int> exitStatus(std::chrono::milliseconds limit = 30s) {
    // A child can be reaped only once, so the raw status is kept and later calls answer from it
    // without waiting.
    if (!m_status) {
      const auto deadline = Clock::now() + limit;
      while (Clock::now() < deadline) {
        int status = 0;
        // Polls every 5 ms instead of blocking, so a hung helper costs the test its limit and no
        // more. The end time is therefore when the exit was noticed, slightly after it happened.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
          m_status = status;
          m_ended = Clock::now();
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
    }
    if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
    return WEXITSTATUS(*m_status);
  }
  bool running() {
    int status = 0;
    if (m_status) return false;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = status;
      m_ended = Clock::now();
      return false;
    }
    return true;
  }
  Clock::time_point started() const { return m_started; }
  Clock::time_point ended() const { return m_ended; }

 private:
  static bool waitReadable(int fd, Clock::time_point deadline) {
    while (true) {
      // Worked out anew on each pass, so a poll interrupted by a signal does not lengthen the
      // wait. Less than a whole millisecond rounds down to 0 and counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      // Also true when the other end has hung up; the read that follows then returns 0, which is
      // how callers learn of end of file.
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
  static std::string drain(int fd, std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    // Stops at end of file, a read error or the deadline, and returns what had arrived by then. A
    // descriptor already closed gives an empty string.
    while (fd >= 0 && waitReadable(fd, deadline)) {
      const ssize_t got = ::read(fd, buffer, sizeof(buffer));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

  pid_t m_pid = -1;
  int m_in = -1, m_out = -1, m_err = -1;
  // The raw wait status, empty until the child has been reaped; the destructor relies on it to
  // decide whether to kill.
  std::optional<int> m_status;
  Clock::time_point m_started, m_ended;
};

// A voice folder with the real runtime, a stand-in model, a style table whose row r holds
// 256 values of r / 256 (so each row sums to r), and the test lexicons.
class VoiceFolder : public ::testing::Test {
 protected:
  // googletest makes a new fixture object for each test, so each gets its own folder and tests run
  // side by side do not collide.
  fs::path folder = fs::temp_directory_path() / ("voice-helper-" + newUUID());

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kLibrary)) << "run scripts/install-deps to get the runtime library";
    fs::create_directories(folder);
    fs::create_symlink(kLibrary, file(KokoroStore::kRuntime));
    useModel("standin.onnx");
    fs::copy_file(kLexicons / "us_gold.json", file(KokoroStore::kGold));
    fs::copy_file(kLexicons / "us_silver.json", file(KokoroStore::kSilver));
    // 510 rows of 256 four-byte floats, 522,240 bytes.
    writeStyles(510 * 256 * 4);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal without throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path file(std::string_view name) const { return folder / std::string(name); }
  void useModel(const std::string& name) {
    // Overwriting lets a test replace the model that SetUp has already put there.
    fs::copy_file(kModels / name, file(KokoroStore::kModel), fs::copy_options::overwrite_existing);
  }
  void writeStyles(size_t bytes) {
    std::string data(bytes, '\0');
    // Integer division turns the byte offset into a row: offset 5120 is row 5, stored as 5 / 256.
    // Such values are exact in a float, so the row sums to exactly 5. Bytes left over when the
    // size is not a multiple of 4 stay zero.
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      const float value = static_cast<float>(i / (256 * 4)) / 256.0f;
      std::memcpy(data.data() + i, &value, 4);
    }
    ASSERT_TRUE(writeFileAtomically(file(KokoroStore::kVoice), data));
  }
  Helper start(const std::string& idle = "90", std::vector<std::string> env = {}) {
    // Returned as a temporary, so the Helper is built directly in the caller's variable. A copy
    // would share the pipes and the pid, and its destructor would close and kill them.
    return Helper({folder.string(), idle}, std::move(env));
  }
};

struct Usage {
  // Becomes the suffix of the test's name, where googletest accepts only letters and digits.
  const char* name;
  std::vector<std::string> arguments;
};

class BadCommandLines : public ::testing::TestWithParam<Usage> {};

TEST_P(BadCommandLines, PrintUsageAndExitWithTwo) {
  Helper helper(GetParam().arguments);
  // Waiting before reading works because the short message stays in the pipe after the child ends.
  // Output larger than the pipe holds would block the child, and this wait would run out.
  EXPECT_EQ(helper.exitStatus(), 2);
  EXPECT_EQ(helper.errors(), "usage: TovikVoice <voice folder> <idle seconds>\n");
  EXPECT_EQ(helper.restOfOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadCommandLines,
                         ::testing::Values(Usage{"folderOnly", {"/tmp"}}, Usage{"nothing", {}},
                                           Usage{"wordForSeconds", {"/tmp", "soon"}},
                                           Usage{"leadingSpace", {"/tmp", " 90"}},
                                           Usage{"trailingSpace", {"/tmp", "90 "}},
                                           Usage{"empty", {"/tmp", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceFolder, ChangedRuntimeIsRefusedBeforeAnythingElse) {
  // The entry is a symbolic link to the real library; it must go first, so that the edit below
  // lands in a private copy.
  fs::remove(file(KokoroStore::kRuntime));
  fs::copy_file(kLibrary, file(KokoroStore::kRuntime));
  {
    // Opening for both reading and writing does not truncate, so one byte changes and the size
    // stays the same. The inner scope closes the file, flushing it before the helper starts.
    std::fstream f(file(KokoroStore::kRuntime), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('\x5A');
  }
  fs::remove(file(KokoroStore::kGold));  // would be the other message if read first
  Helper helper = start();
  EXPECT_EQ(helper.exitStatus(), 1);
  EXPECT_EQ(helper.errors(), "The voice's runtime library is missing or has been changed.\n");
  EXPECT_EQ(helper.restOfOutput(), "");
}

TEST_F(VoiceFolder, MissingRuntimeIsRefused) {
  fs::remove(file(KokoroStore::kRuntime));
  Helper helper = start();
  EXPECT_EQ(helper.exitStatus(), 1);
  EXPECT_EQ(helper.errors(), "The voice's runtime library is missing or has been changed.\n");
}

TEST_F(VoiceFolder, ShortStyleFileIsRefused) {
  // One byte short of the full 522,240.
  writeStyles(522'239);
  Helper helper = start();
  EXPECT_EQ(helper.exitStatus(), 1);
  EXPECT_EQ(helper.errors(), "The voice's files could not be read.\n");
}

TEST_F(VoiceFolder, BrokenLexiconIsRefused) {
  ASSERT_TRUE(writeFileAtomically(file(KokoroStore::kSilver), "{ not json"));
  Helper helper = start();
  EXPECT_EQ(helper.exitStatus(), 1);
  EXPECT_EQ(helper.errors(), "The voice's files could not be read.\n");
}

TEST_F(VoiceFolder, MissingModelReportsTheRuntimeMessage) {
  fs::remove(file(KokoroStore::kModel));
  Helper helper = start();
  EXPECT_EQ(helper.exitStatus(), 1);
  const std::string errors = helper.errors();
  // Only the fixed opening, the model's file name and the final newline are checked, leaving the
  // runtime free to word the rest.
  EXPECT_TRUE(errors.starts_with("The voice could not be loaded: ")) << errors;
  EXPECT_NE(errors.find("kokoro.onnx"), std::string::npos) << errors;
  EXPECT_TRUE(errors.ends_with("\n"));
  EXPECT_EQ(helper.restOfOutput(), "");
}

TEST_F(VoiceFolder, ServesRequestsInTurnAndEndsWhenInputCloses) {
  Helper helper = start();
  ASSERT_TRUE(helper.send(""));
  EXPECT_EQ(helper.reply(), KokoroWire::Reply::ofSamples({}));
  // "hello" is h ə l ˈ O: ids 50 83 54 156 31, padded with 0 at both ends, plus style row 5.
  ASSERT_TRUE(helper.send("hello"));
  EXPECT_EQ(helper.reply(), KokoroWire::Reply::ofSamples({5, 55, 88, 59, 161, 36, 5}));
  // The full stop adds a sixth id, 4, so style row 6 is used: 50 + 6 = 56, 4 + 6 = 10, and the
  // padding zeros become 6.
  ASSERT_TRUE(helper.send("hello."));
  EXPECT_EQ(helper.reply(), KokoroWire::Reply::ofSamples({6, 56, 89, 60, 162, 37, 10, 6}));
  helper.closeInput();
  EXPECT_EQ(helper.exitStatus(), 0);
  EXPECT_EQ(helper.restOfOutput(), "");  // nothing but frames ever reaches the output
}

TEST_F(VoiceFolder, FailureInALaterPieceDropsEverything) {
  useModel("piece_limited.onnx");  // runs only full 509-id pieces
  Helper helper = start();
  ASSERT_TRUE(helper.send(std::string(600, 'b')));  // 600 ids: pieces of 509 and 91
  auto reply = helper.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, KokoroWire::Reply::Kind::failure);
  // The first piece of 509 ids can run; its samples must not be sent along with the failure.
  EXPECT_TRUE(reply->samples.empty());
  EXPECT_FALSE(reply->failure.empty());
  // Not fatal: the next request is served.
  ASSERT_TRUE(helper.send(std::string(509, 'b')));
  reply = helper.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, KokoroWire::Reply::Kind::samples);
  // 509 ids plus one padding id at each end, with one sample per id.
  EXPECT_EQ(reply->samples.size(), 511u);
  helper.closeInput();
  EXPECT_EQ(helper.exitStatus(), 0);
  EXPECT_EQ(helper.restOfOutput(), "");  // the runtime's own error log stays off the output
}

// A style file damaged at its own size passes every check at the start, and the model then
// makes samples that are not numbers. That is damage, told as a refusal of the files (status 1,
// the reason on standard error, no reply), never an empty reply taken for speech.
TEST_F(VoiceFolder, StylesThatMakeNoSoundAreRefusedAtTheFirstText) {
  struct Case {
    const char* name;
    float value;
  };
  for (const auto& [name, value] : {Case{"not a number", std::numeric_limits<float>::quiet_NaN()},
                                    Case{"infinite", std::numeric_limits<float>::infinity()}}) {
    SCOPED_TRACE(name);
    std::string data(510 * 256 * 4, '\0');
    for (size_t i = 0; i + 4 <= data.size(); i += 4) std::memcpy(data.data() + i, &value, 4);
    ASSERT_TRUE(writeFileAtomically(file(KokoroStore::kVoice), data));
    Helper helper = start();
    // A text with nothing to say is no sign of damage.
    ASSERT_TRUE(helper.send(""));
    EXPECT_EQ(helper.reply(), KokoroWire::Reply::ofSamples({}));
    ASSERT_TRUE(helper.send("hello"));
    // Waits for the helper to close its output. Even a reply without samples would show up here as
    // frame bytes, so an empty string means no reply was sent.
    EXPECT_EQ(helper.restOfOutput(), "");
    EXPECT_EQ(helper.exitStatus(), 1);
    EXPECT_EQ(helper.errors(), "The voice made no sound: its files are damaged.\n");
  }
}

TEST_F(VoiceFolder, MalformedFrameEndsQuietly) {
  Helper helper = start();
  // The length is little-endian: 0x03D09001 is 64,000,001. The input stays open and the idle limit
  // is 90 seconds, so an exit within the 30-second wait is due to this frame.
  ASSERT_TRUE(helper.sendRaw(std::string("\x01\x90\xD0\x03", 4)));  // 64,000,001 bytes
  EXPECT_EQ(helper.exitStatus(), 0);
  EXPECT_EQ(helper.restOfOutput(), "");
}

TEST_F(VoiceFolder, IdleLimitEndsItAfterTheLastReply) {
  Helper helper = start("2");
  ASSERT_TRUE(helper.send("hello"));
  ASSERT_TRUE(helper.reply());
  const auto replied = Clock::now();
  EXPECT_EQ(helper.exitStatus(10s), 0);
  const double idle = std::chrono::duration<double>(helper.ended() - replied).count();
  // The clock starts when the test has read the reply, a little after the helper sent it, so the
  // measured time may fall just short of 2 seconds.
  EXPECT_GE(idle, 1.9);
  EXPECT_LE(idle, 5.0);  // ticks come once a second; leave room for a loaded machine
}

TEST_F(VoiceFolder, ZeroIdleLimitEndsItEvenWhileServing) {
  useModel("hang.onnx");
  Helper helper = start("0");
  ASSERT_TRUE(helper.send("hello"));
  // A hung run never ends by itself: any exit is the idle tick's.
  EXPECT_EQ(helper.exitStatus(60s), 0);
}

TEST_F(VoiceFolder, HungModelRunIsAnsweredAndEnds) {
  useModel("hang.onnx");
  // The idle limit of 90 seconds is longer than both waits below together, so it cannot be what
  // ends the helper here.
  Helper helper = start("90", {"TOVIK_VOICE_REQUEST_LIMIT=2"});
  ASSERT_TRUE(helper.send("hello"));
  auto reply = helper.reply(15s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, KokoroWire::Reply::ofFailure("The voice took too long to answer."));
  EXPECT_EQ(helper.exitStatus(10s), 0);
}

TEST_F(VoiceFolder, LongRequestIsNotCutByTheIdleLimit) {
  useModel("hang.onnx");
  Helper helper = start("1", {"TOVIK_VOICE_REQUEST_LIMIT=3"});
  ASSERT_TRUE(helper.send("hello"));
  // Busy for three times the idle limit: a helper cut by the idle tick would end without a
  // reply; the request limit's answer comes only from one that kept serving.
  auto reply = helper.reply(15s);
  ASSERT_TRUE(reply) << "the idle limit ended a helper busy with a request";
  EXPECT_EQ(*reply, KokoroWire::Reply::ofFailure("The voice took too long to answer."));
}

TEST_F(VoiceFolder, WritingToAClosedPipeEndsCleanly) {
  Helper helper = start();
  // This is the only read end, so the helper's reply meets a pipe without a reader. That raises
  // SIGPIPE, which kills a process by default, or fails with EPIPE where the signal is ignored.
  helper.closeOutput();
  ASSERT_TRUE(helper.send("hello"));
  EXPECT_EQ(helper.exitStatus(), 0);  // exited, not killed by a signal
}

}  // namespace
}  // namespace tovik
