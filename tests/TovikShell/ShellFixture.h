/*
 * Gives shell tests a private world on disk and in the environment. Building a ShellTest makes a
 * uniquely named root, saves the variables and AppPaths::user, then redirects or clears them;
 * destroying it restores them and deletes the root. Both are state of the whole process, so tests
 * using it must not run at once in one process.
 */
#pragma once
// A fresh temporary folder per test, with the environment variables the shell reads pointed
// into it and put back afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>

#include "AssistantCore/UUID.h"
#include "TovikKit/shell/AppPaths.h"

namespace tovik::testing {

// One widget application for the program (the platform is "offscreen").
inline void ensureApplication() {
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "TovikShellTests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    std::filesystem::create_directories(root);
    for (const char* name : {"TOVIK_HOME", "TOVIK_PACKS_DIR", "HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // Saved before anything changes; nullopt marks a variable that was unset, as opposed to
      // empty.
      m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setEnv("HOME", (root / "home").string());
    setEnv("XDG_RUNTIME_DIR", (root / "run").string());
    std::filesystem::create_directories(root / "run");
    // The XDG rules ask for a runtime folder open to its owner alone.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    unsetEnv("TOVIK_HOME");
    unsetEnv("TOVIK_PACKS_DIR");
    unsetEnv("XDG_DATA_HOME");
    unsetEnv("XDG_CACHE_HOME");
    m_savedUser = AppPaths::user;
    AppPaths::user.reset();
  }
  ~ShellTest() override {
    for (const auto& [name, value] : m_saved) {
      if (value) setEnv(name, *value); else unsetEnv(name);
    }
    AppPaths::user = m_savedUser;
    // Errors are swallowed because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  static void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
  static void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file when write()
    // returns.
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static bool exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tovik-shell-" + newUUID());

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
  std::optional<std::string> m_savedUser;
};

}  // namespace tovik::testing
