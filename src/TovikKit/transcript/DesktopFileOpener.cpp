#include "TovikKit/transcript/DesktopFileOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "AssistantCore/Log.h"
#include "Net/URLParts.h"
#include "TovikKit/transcript/ChatLinks.h"

extern char** environ;

namespace tovik {

namespace {

// Runs the program with its standard streams on /dev/null and waits for it.
// Gives its exit status, or -1 when it could not be started or did not exit normally.
int runAndWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log().warn("Could not start {}: {}", argv[0], rc);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string parentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool isWebAddress(const std::string& address) {
  auto parts = net::URLParts::parse(address, net::URLParts::Options::chatLink());
  if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return false;
  std::string scheme = *parts->scheme;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https" || scheme == "http";
}

}  // namespace

DesktopFileOpener::DesktopFileOpener() : DesktopFileOpener(Options{}) {}

DesktopFileOpener::DesktopFileOpener(Options options) : m_options(std::move(options)) {}

// The workers' threads join as the members are destroyed.
DesktopFileOpener::~DesktopFileOpener() = default;

void DesktopFileOpener::start(std::vector<std::string> argv, std::string fallbackFolder) {
  std::string opener = m_options.opener;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(m_mutex);
  // Finished workers are let go here, so the list stays as short as the work in flight.
  std::erase_if(m_workers, [](const Worker& w) { return w.done->load(); });
  m_workers.push_back(Worker{std::jthread([argv = std::move(argv), fallbackFolder = std::move(fallbackFolder), opener,
                                           done] {
                               int status = runAndWait(argv);
                               if (status != 0 && !fallbackFolder.empty()) runAndWait({opener, fallbackFolder});
                               done->store(true);
                             }),
                             done});
}

void DesktopFileOpener::openAddress(const std::string& address) {
  if (!isWebAddress(address)) return;
  start({m_options.opener, address});
}

void DesktopFileOpener::open(const std::string& path) {
  // The item may have changed since the link was judged: look at its real target now.
  auto real = realPath(path);
  if (!real) return;
  auto kind = ChatLinks::kindOnDisk(*real);
  if (!kind) return;
  if (*kind == ChatLinks::FileKind::other) {
    reveal(*real);
    return;
  }
  start({m_options.opener, *real});
}

void DesktopFileOpener::reveal(const std::string& path) {
  if (!path.starts_with("/")) return;
  // Every character outside the unreserved set is escaped, so the list literal below
  // cannot be broken out of by a quote in the path.
  std::string uri = "file://" + net::percentEncode(path, "/");
  start({m_options.dbusCaller, "call", "--session", "--timeout", std::to_string(m_options.dbusTimeoutSeconds),
         "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1", "--method",
         "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""},
        parentFolder(path));
}

}  // namespace tovik
