// The single-instance socket against well-behaved and hostile peers.

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "ShellFixture.h"
#include "TovikKit/shell/SingleInstance.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A raw client that sends what it likes, then waits for the listener to close.
int rawConnect(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, socket.c_str(), sizeof(where.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Instance : public ShellTest {
 protected:
  Instance() {
    ensureApplication();
    primary.onMessage = [this](std::vector<std::string> arguments) { received.push_back(std::move(arguments)); };
  }
  // Runs the event loop until `done` or two seconds more than the listener's limit.
  template <class Done>
  void pump(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < SingleInstance::kTimeLimit.count() + 2000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  // A second start, on a thread of its own so the listener can answer it.
  SingleInstance::Role secondStart(std::vector<std::string> arguments) {
    SingleInstance::Role role = SingleInstance::Role::alone;
    std::jthread other([&] {
      SingleInstance second(socket);
      role = second.start(arguments);
    });
    pump([&] { return !received.empty(); });
    other.join();
    return role;
  }

  const fs::path socket = *SingleInstance::socketPath(root / "run");
  SingleInstance primary{socket};
  std::vector<std::vector<std::string>> received;
};

// Without a runtime folder the lock is taken in the data home, made if missing: a second start
// there hands over rather than running beside the first.
TEST_F(Instance, WithoutARuntimeFolderTheDataHomeHoldsTheLock) {
  const auto place = SingleInstance::dataHomeSocket(root / "data" / "Tovik");
  ASSERT_TRUE(place);
  EXPECT_FALSE(SingleInstance::dataHomeSocket("relative/Tovik"));
  SingleInstance first(*place);
  ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
  first.onMessage = [this](std::vector<std::string> arguments) { received.push_back(std::move(arguments)); };
  SingleInstance::Role role = SingleInstance::Role::alone;
  std::jthread other([&] { role = SingleInstance(*place).start({"tovik://x"}); });
  pump([&] { return !received.empty(); });
  other.join();
  EXPECT_EQ(role, SingleInstance::Role::handedOver);
  EXPECT_EQ(received, std::vector<std::vector<std::string>>{{"tovik://x"}});
}

// Whether or not a start has a runtime folder (a desktop session, then sudo -u, cron, env -i),
// it meets the one already running at the same lock: two programs never write one data home.
TEST_F(Instance, StartsWithAndWithoutARuntimeFolderMeetAtOneLock) {
  const fs::path home = root / "data" / "Tovik";
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> runtime = was ? std::optional<std::string>(was) : std::nullopt;
  fs::create_directories(root / "session run");
  fs::permissions(root / "session run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "session run").c_str(), 1);
  const auto withRuntime = SingleInstance::place(home);
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto without = SingleInstance::place(home);
  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  ASSERT_TRUE(withRuntime && without);
  EXPECT_EQ(*withRuntime, *without);

  SingleInstance first(*withRuntime);
  ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
  first.onMessage = [this](std::vector<std::string> arguments) { received.push_back(std::move(arguments)); };
  SingleInstance::Role role = SingleInstance::Role::alone;
  std::jthread other([&] { role = SingleInstance(*without).start({"tovik://y"}, 200ms, 2s); });
  pump([&] { return !received.empty(); });
  other.join();
  EXPECT_EQ(role, SingleInstance::Role::handedOver);
  EXPECT_EQ(received, std::vector<std::vector<std::string>>{{"tovik://y"}});
}

TEST_F(Instance, MessagesRoundTripWithinLimits) {
  const std::vector<std::string> links = {"tovik://signin?a=1", ""};
  EXPECT_EQ(SingleInstance::parse(*SingleInstance::message(links)), links);
  EXPECT_FALSE(SingleInstance::message({"a\nb"}));
  EXPECT_FALSE(SingleInstance::message({std::string(5000, 'a')}));
  EXPECT_FALSE(SingleInstance::message(std::vector<std::string>(17, "a")));
  EXPECT_FALSE(SingleInstance::parse("hello\n"));
  EXPECT_FALSE(SingleInstance::parse("tovik-open 1\nno end"));
  EXPECT_FALSE(SingleInstance::parse("tovik-open 1\n\xff\n"));
}

TEST_F(Instance, TheSecondStartHandsOverItsLinks) {
  ASSERT_EQ(primary.start({}), SingleInstance::Role::primary);
  struct stat info{};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(secondStart({"tovik://signin?email=a&code=1"}), SingleInstance::Role::handedOver);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::vector<std::string>{"tovik://signin?email=a&code=1"});
}

TEST_F(Instance, AStaleSocketIsTakenOver) {
  {
    SingleInstance gone(socket);
    ASSERT_EQ(gone.start({}), SingleInstance::Role::primary);
    // Ends without removing its socket, as a crashed instance would.
    ::link(socket.c_str(), (root / "kept.sock").c_str());
  }
  ::rename((root / "kept.sock").c_str(), socket.c_str());
  EXPECT_EQ(primary.start({}), SingleInstance::Role::primary);
}

TEST_F(Instance, ABusyFirstInstanceStaysTheOnlyPrimary) {
  ASSERT_EQ(primary.start({}), SingleInstance::Role::primary);
  // The first's event loop does not run (as during a keyring prompt at launch) for longer
  // than a hand-over may take: the second start must neither take over nor run.
  SingleInstance::Role role = SingleInstance::Role::primary;
  std::jthread([&] {
    SingleInstance second(socket);
    role = second.start({"tovik://late"}, 300ms, SingleInstance::kTimeLimit);
  }).join();
  EXPECT_EQ(role, SingleInstance::Role::unanswered);
  struct stat info{};
  EXPECT_EQ(::lstat(socket.c_str(), &info), 0) << "the first's socket is kept";
  // The first, free again, reads what waited meanwhile and still serves later starts.
  pump([&] { return !received.empty(); });
  received.clear();
  EXPECT_EQ(secondStart({"tovik://next"}), SingleInstance::Role::handedOver);
  EXPECT_EQ(received, std::vector<std::vector<std::string>>{{"tovik://next"}});
}

TEST_F(Instance, TheLockDiesWithItsHolder) {
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Another process holds the lock and never listens, then is killed.
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open((socket.parent_path() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(primary.start({}, 300ms, SingleInstance::kTimeLimit), SingleInstance::Role::unanswered);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  SingleInstance next(socket);
  EXPECT_EQ(next.start({}), SingleInstance::Role::primary);
}

// A child forked by the running instance holds a copy of the lock's descriptor until its exec;
// one stuck before it (a chdir into a mount that does not answer) never lets it go. Once the
// instance has quit, the next start must still run.
TEST_F(Instance, ALockCopiedIntoAStuckChildDoesNotHoldTheNextStart) {
  ASSERT_EQ(primary.start({}), SingleInstance::Role::primary);
  const pid_t stuck = ::fork();
  if (stuck == 0) {
    for (;;) ::pause();
  }
  primary.close();
  SingleInstance next(socket);
  EXPECT_EQ(next.start({}, 300ms, 300ms), SingleInstance::Role::primary);
  // Its lock is its own: a start after it hands over to it rather than running beside it.
  SingleInstance::Role role = SingleInstance::Role::primary;
  std::jthread([&] { role = SingleInstance(socket).start({}, 300ms, 300ms); }).join();
  EXPECT_EQ(role, SingleInstance::Role::unanswered);
  ::kill(stuck, SIGKILL);
  ::waitpid(stuck, nullptr, 0);
}

// The running instance is quitting: it still holds the lock and takes the connection, but ends
// without answering. The later start waits for it, then runs as the primary.
TEST_F(Instance, AStartThatMeetsAnInstanceQuittingWaitsAndRuns) {
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t quitting = ::fork();
  if (quitting == 0) {
    const int fd = ::open((socket.parent_path() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, socket.c_str(), sizeof where.sun_path - 1);
    ::unlink(socket.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener, 1) != 0) {
      ::_exit(1);
    }
    (void)::write(ready[1], "x", 1);
    // The start is handing over: its lock was refused. Ends without a word.
    (void)::accept(listener, nullptr, nullptr);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(primary.start({"tovik://late"}), SingleInstance::Role::primary);
  ::waitpid(quitting, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // It now serves later starts itself.
  EXPECT_EQ(secondStart({"tovik://next"}), SingleInstance::Role::handedOver);
}

TEST_F(Instance, AFolderOthersCanReachIsRefused) {
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all | fs::perms::others_exec);
  EXPECT_EQ(primary.start({}), SingleInstance::Role::alone);
}

TEST_F(Instance, HostilePeersAreDroppedAndTheListenerGoesOn) {
  ASSERT_EQ(primary.start({}), SingleInstance::Role::primary);
  // Too much: cut off at the limit, nothing delivered.
  const int flood = rawConnect(socket);
  const std::string big = "tovik-open 1\n" + std::string(SingleInstance::kMaxMessage + 10, 'a') + "\n";
  std::jthread writer([&] { (void)::send(flood, big.data(), big.size(), MSG_NOSIGNAL); });
  // Silent: holds the connection open without a word until the time limit (timed from before
  // it connects: the listener's clock starts when it takes the connection, never sooner).
  QElapsedTimer timer;
  timer.start();
  const int silent = rawConnect(socket);
  // Garbage that ends properly.
  const int garbage = rawConnect(socket);
  (void)::send(garbage, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
  ::shutdown(garbage, SHUT_WR);
  char byte = 0;
  bool silentClosed = false;
  pump([&] {
    silentClosed = ::recv(silent, &byte, 1, MSG_DONTWAIT) == 0;
    return silentClosed;
  });
  EXPECT_TRUE(silentClosed) << "a silent peer is dropped after the time limit";
  // The listener's timer is a coarse one, which may fire up to 5% early; elapsed() counts whole
  // milliseconds.
  EXPECT_GE(timer.elapsed(), SingleInstance::kTimeLimit.count() * 9 / 10);
  EXPECT_EQ(::recv(garbage, &byte, 1, 0), 0) << "no answer for garbage";
  writer.join();
  for (int fd : {flood, silent, garbage}) ::close(fd);
  EXPECT_TRUE(received.empty());
  // Still serving.
  EXPECT_EQ(secondStart({"x"}), SingleInstance::Role::handedOver);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(Instance, AnotherUserIsNotHeard) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(primary.start({}), SingleInstance::Role::primary);
  // Open the way for the other user, so only the peer check stands between it and the app.
  fs::permissions(root, fs::perms::all);
  fs::permissions(socket.parent_path().parent_path(), fs::perms::all);
  fs::permissions(socket.parent_path(), fs::perms::all);
  fs::permissions(socket, fs::perms::all);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto sent = handOver(socket, *SingleInstance::message({"tovik://signin?evil"}), std::chrono::seconds(3));
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  pump([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's hand-over fails";
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace tovik::testing
