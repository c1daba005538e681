#pragma once
// Shared fixture of the project, git and edit tool tests: a private temporary folder with
// its own HOME and no system git configuration, files written in the domain's words, and
// real git repositories made with the system's git.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Printers.h"

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Message.h"
#include "BuiltinTools/DeveloperTools.h"
#include "BuiltinTools/LiveGit.h"
#include "BuiltinTools/ProcessRunner.h"
#include "BuiltinTools/Project.h"

namespace tovik {

inline void PrintTo(const Project& p, std::ostream* os) { *os << "Project(" << p.name << ", " << p.path << ")"; }

template <typename T>
void PrintTo(const std::expected<T, ToolError>& r, std::ostream* os) {
  if (r) {
    if constexpr (std::is_same_v<T, std::string>) *os << "\"" << *r << "\"";
    else *os << "(value)";
  } else {
    PrintTo(r.error(), os);
  }
}

// Runs git through the live runner and remembers every argument list it was given.
struct RecordingGit : GitRunning {
  LiveGit live;
  std::vector<std::vector<std::string>> calls;
  std::expected<GitResult, ToolError> run(const std::vector<std::string>& arguments,
                                          const std::filesystem::path& folder, std::stop_token stop) override {
    calls.push_back(arguments);
    return live.run(arguments, folder, stop);
  }
};

class DeveloperFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-dev-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolved, so that paths the tools report compare equal to ours.
    dir = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(dir / "home");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Ada Tester", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "ada@example.invalid", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    // Loopback requests go straight to the test server, never through a proxy.
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(proxy);
    }
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }

  // Writes a file under the temporary folder, making its folders.
  std::filesystem::path put(const std::string& relative, const std::string& contents) {
    std::filesystem::path path = dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::string contentsOf(const std::string& relative) {
    auto bytes = readFile(dir / relative);
    return bytes ? *bytes : std::string("<missing>");
  }

  // Runs the system's git in `folder` (relative to the temporary folder) and expects success.
  std::string git(const std::string& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", (dir / folder).string()});
    auto result = ProcessRunner::run("/usr/bin/git", arguments, std::chrono::seconds(30), {}, {});
    EXPECT_TRUE(result && result->status == 0) << (result ? result->output : result.error().message);
    return result ? result->output : std::string();
  }

  // A new repository at `folder` on the branch "main".
  void makeRepository(const std::string& folder) {
    std::filesystem::create_directories(dir / folder);
    git(folder, {"init", "-q", "-b", "main"});
  }

  void commitAll(const std::string& folder, const std::string& message) {
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", message});
  }

  Project project(const std::string& name, const std::string& relative) {
    return Project{name, (dir / relative).string(), false};
  }

  static ToolCall call(const std::string& name, JSONValue arguments = JSONValue::object()) {
    return ToolCall{"call-1", name, std::move(arguments)};
  }

  std::filesystem::path dir;
};

}  // namespace tovik
