// Which programs count as the user's own: real processes named as the former product.

#include <csignal>
#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TovikKit/shell/RunningPrograms.h"

namespace tovik::testing {
namespace {

// A process named `name`, run as `uid` (when given), until the guard ends it.
class NamedProcess {
 public:
  NamedProcess(const char* name, std::optional<uid_t> uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_NAME, name);
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(3);
      (void)::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    char byte = 0;
    m_started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~NamedProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  bool started() const { return m_started; }

 private:
  pid_t m_pid = -1;
  bool m_started = false;
};

TEST(RunningPrograms, OnlyThisUsersProcessesCount) {
  EXPECT_FALSE(userRuns({"TovikNoSuch"}, ::getuid()));
  {
    NamedProcess own("TovikFormer1", std::nullopt);
    ASSERT_TRUE(own.started());
    EXPECT_TRUE(userRuns({"TovikFormer1"}, ::getuid()));
  }
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  NamedProcess others("TovikFormer2", 65534);
  ASSERT_TRUE(others.started());
  EXPECT_FALSE(userRuns({"TovikFormer2"}, ::getuid())) << "another user's program is not ours";
  EXPECT_TRUE(userRuns({"TovikFormer2"}, 65534));
}

}  // namespace
}  // namespace tovik::testing
