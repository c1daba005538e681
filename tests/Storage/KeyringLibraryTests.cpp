// The keyring's library opened on first use, from a program that does not link it (as the
// app does not). When it cannot be had, the keyring is as good as missing: the callers get
// the answers they get without a Secret Service, with no crash and no wait.
//
// The loader's search path is read when a program starts, so each case runs this test
// program again with a folder in front of it that holds a broken libsecret or GIO.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Storage/DefaultKeyring.h"
#include "Storage/GLibStack.h"
#include "Storage/KeychainSecretStore.h"
#include "support/LoadedLibraries.h"

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildCase = "TOVIK_TEST_KEYRING_LIBRARY_CASE";
constexpr const char* kLibrary = "libsecret-1.so.0";

// The path of a library this process has loaded (the mapping that names it).
std::string loadedPath(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.ends_with("/" + fileName)) return line.substr(at);
  }
  return {};
}

struct Broken {
  const char* name;
  // Puts the stand-in for a library into `folder`.
  void (*make)(const fs::path& folder);
};

const Broken kBroken[] = {
    {"libsecret is not a library",
     [](const fs::path& folder) { std::ofstream(folder / kLibrary) << "not an ELF file\n"; }},
    {"libsecret without its functions",
     [](const fs::path& folder) { fs::create_symlink(loadedPath("libc.so.6"), folder / kLibrary); }},
    {"GIO under it is not a library",
     [](const fs::path& folder) { std::ofstream(folder / "libgio-2.0.so.0") << "not an ELF file\n"; }},
};

// Runs this program's `child` case with `folder` first on the library path; its exit status,
// or -1 when it had to be killed after `limit`.
int runChild(const fs::path& folder, std::chrono::seconds limit, const char* child = "ChildSide") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) env.emplace_back(*e);
  }
  env.push_back("LD_LIBRARY_PATH=" + folder.string());
  env.push_back(std::string(kChildCase) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=StorageKeyringLibrary.") + child;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    poll(nullptr, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(StorageKeyringLibrary, ALibraryThatCannotBeHadIsAKeyringWithoutService) {
  for (const Broken& broken : kBroken) {
    SCOPED_TRACE(broken.name);
    const fs::path folder = fs::path(::testing::TempDir()) / ("keyring-library-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    broken.make(folder);
    EXPECT_EQ(runChild(folder, std::chrono::seconds(30)), 0) << "the child's checks failed (its output is above)";
    fs::remove_all(folder);
  }
}

// The other side: run only by the case above, in a program started with the broken library.
TEST(StorageKeyringLibrary, ChildSide) {
  if (!std::getenv(kChildCase)) GTEST_SKIP() << "run by ALibraryThatCannotBeHadIsAKeyringWithoutService";
  EXPECT_FALSE(tovik::test::libraryLoaded("libgio-2.0.so")) << "the program links GIO: the case proves nothing";

  EXPECT_EQ(DefaultKeyring::readiness(), DefaultKeyring::Readiness::noService);
  const auto unlocking = DefaultKeyring::unlock({});
  EXPECT_EQ(unlocking.answer, DefaultKeyring::Unlocking::Answer::failed);
  EXPECT_NE(unlocking.detail.find(kLibrary), std::string::npos) << unlocking.detail;

  KeychainSecretStore store("com.tovik.test.library");
  const auto read = store.secret("k");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().isServiceMissing()) << read.error().domain;
  EXPECT_NE(read.error().detail.find(kLibrary), std::string::npos) << read.error().detail;
  for (const auto& written : {store.setSecret("v", "k"), store.setSecret(std::nullopt, "k")}) {
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().isServiceMissing()) << written.error().domain;
  }
  const auto listed = store.listed();
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().isServiceMissing());
  EXPECT_TRUE(store.accounts().empty());
  EXPECT_FALSE(store.removeAll());
}

// The keyring's check and the motion setting open their libraries on threads of their own at
// launch; GObject deadlocks when one of them sets up a class that wants a type the other is
// registering at that moment. So the types they share exist once the libraries are open.
TEST(StorageKeyringLibrary, TheSharedTypesAreMadeWhenTheLibrariesOpen) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("keyring-types-" + std::to_string(getpid()));
  fs::create_directories(folder);
  EXPECT_EQ(runChild(folder, std::chrono::seconds(30), "TypesChildSide"), 0)
      << "the child's checks failed (its output is above)";
  fs::remove_all(folder);
}

TEST(StorageKeyringLibrary, TypesChildSide) {
  if (!std::getenv(kChildCase)) GTEST_SKIP() << "run by TheSharedTypesAreMadeWhenTheLibrariesOpen";
  void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(gobject, nullptr) << "GObject is there before the libraries open: the case proves nothing";
  ASSERT_TRUE(glib::gio().has_value());
  ASSERT_TRUE(glib::secret().has_value());
  gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(gobject, nullptr);
  using FromName = unsigned long (*)(const char*);
  const auto fromName = reinterpret_cast<FromName>(dlsym(gobject, "g_type_from_name"));
  ASSERT_NE(fromName, nullptr);
  for (const char* type : {"GDBusConnection", "GDBusProxy", "GSettings", "SecretService", "SecretCollection",
                           "SecretItem"}) {
    EXPECT_NE(fromName(type), 0u) << type;
  }
}

}  // namespace
}  // namespace tovik
