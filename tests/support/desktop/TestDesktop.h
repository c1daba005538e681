#pragma once
// TestDesktop: what a C++ test sees of the private desktop that `with-desktop` made for
// its process (a private bus, and on request a keyring, notification and polkit fakes, an
// X server, a window manager, a tray host). The wrapper starts all of it before the test
// process and stops it afterwards; this class only looks at it and steers it.
//
// All functions are static and may be called from any thread; the keyring controls are
// meant for one test at a time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tovik::testing {

class TestDesktop {
 public:
  enum class Bus { session, system };

  struct CommandResult {
    int exitCode = -1;  // 128 + signal number when the program was killed by a signal
    std::string out;
    std::string err;
  };

  // True when the process runs inside with-desktop.
  static bool isRunning();
  // The sentence a test shows when it runs without the wrapper.
  static std::string howToRun();
  // The wrapper's private folder (home, runtime and data folders of the test live in it).
  static std::filesystem::path folder();

  // Runs a program with an argument vector (no shell), feeding `input` on its standard
  // input, and waits until it ends and its output is closed (so don't start daemons with
  // it). exitCode is -1 when it could not be started.
  static CommandResult run(const std::vector<std::string>& argv, std::string_view input = {});

  // Whether `name` has an owner on the bus right now.
  static bool hasName(std::string_view name, Bus bus = Bus::session);
  // Waits until `name` has an owner (appeared = true) or none (false). Returns whether
  // that happened within the time-out.
  static bool waitForName(std::string_view name, bool appeared = true, Bus bus = Bus::session,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // ---- Keyring (with-desktop --keyring) ----

  // The password of the test's login keyring.
  static std::string keyringPassword();
  // Locks the login collection, as the desktop does on a time-out. Returns success.
  static bool lockKeyring();
  static bool isKeyringLocked();
  // Stops the Secret Service and waits until its name is gone.
  static bool stopKeyring();
  // Starts the Secret Service again, unlocked with the same password, and waits for it.
  static bool startKeyring();
  // Holds the Secret Service's process (it keeps its name and answers nothing) or lets it go on.
  static bool pauseKeyring(bool paused);

  // ---- Fakes (with-desktop --notify / --polkit) ----

  // The call logs of the fakes: one line per call or emitted signal.
  static std::optional<std::filesystem::path> notifyLog();
  static std::optional<std::filesystem::path> polkitLog();
};

}  // namespace tovik::testing

// Fails the current test when it runs outside with-desktop: a test that needs the desktop
// must never pass against the developer's own session by accident.
#define TOVIK_REQUIRE_TEST_DESKTOP()                                         \
  do {                                                                       \
    if (!::tovik::testing::TestDesktop::isRunning()) {                       \
      GTEST_FAIL() << ::tovik::testing::TestDesktop::howToRun();             \
    }                                                                        \
  } while (false)
