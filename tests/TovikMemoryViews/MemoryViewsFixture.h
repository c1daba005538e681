/*
 * Builds the ground the memory window's tests stand on, then records what the window asks of the
 * world around it. A test calls startWithMemory() first, since keep() and makeWindow() use the
 * session and opening it sets up. The window's callbacks write into plain fields of the fixture,
 * and the answers they give are read from such fields at each call, so a test can change an answer
 * after the window is made.
 */
#pragma once
// A Session over real stores with a real memory opened from real folders, the private-items
// gate answered by a scripted owner, and the memory window's state made over them.

#include <string>
#include <vector>

#include "../TovikSession/SessionFixture.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/memory/KeptFiles.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/memory_views/MemoryWindowState.h"

namespace tovik::testing {

class MemoryViewsTest : public SessionTest {
 protected:
  // The window goes before the opening it was built over, while the fields its callbacks write to
  // are still alive.
  ~MemoryViewsTest() override {
    window.reset();
    opening.reset();
  }

  // Starts the session and opens its memory in <folder>/Memory.
  Session& startWithMemory() {
    start();
    opening = std::make_unique<MemoryOpening>(*session);
    opening->place = MemoryOpening::Place{folder / "Memory", folder / "MemoryIndex.sqlite"};
    opening->backups.emplace(folder / "Memory Backups");
    opening->openMemory();
    // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(session->memories());
    return *session;
  }

  // A second call destroys the earlier window, so references to that one must not be used
  // afterwards.
  MemoryWindowState& makeWindow() {
    MemoryWindowState::Links links;
    links.canBringMemoryBackFromAccount = [this] { return accountHasIt; };
    links.bringMemoryBackFromAccount = [this] { ++broughtBack; };
    links.folderPanel = [this] { return panelAnswer; };
    links.copy = [this](const std::string& text) { copiedForGood.push_back(text); };
    links.copyBriefly = [this](const std::string& text) { copied.push_back(text); };
    links.keepFiles = [this](const std::vector<std::filesystem::path>& files, const std::string& assistant,
                             std::function<void(std::vector<bool>)> done) {
      KeptFiles::keepOffMain(*session, files, assistant, std::move(done));
    };
    window = std::make_unique<MemoryWindowState>(*session, *opening, access, links);
    window->onChange = [this] { ++redraws; };
    window->shown();
    return *window;
  }

  std::string assistant() const { return session->settings().activeAssistant().id; }

  // Keeps a note of the active assistant, made `minutesAgo` before the clock.
  MemoryItem keep(const std::string& text, int minutesAgo = 0, bool isPrivate = false, bool pinned = false,
                  MemoryItem::Source source = MemoryItem::Source::typed) {
    // A larger `minutesAgo` is an older note: 24 * 60 puts it exactly one day before the clock.
    auto item = session->memories()->add(
        text, assistant(), source, {}, pinned, std::nullopt, isPrivate, std::nullopt,
        std::chrono::time_point_cast<std::chrono::microseconds>(clock - std::chrono::minutes(minutesAgo)));
    EXPECT_TRUE(item) << (item ? "" : item.error().message);
    // Adding straight to the store leaves the revision as it was, so it is raised here by hand.
    session->raiseMemoryRevision();
    return item ? *item : MemoryItem{};
  }

  std::vector<std::string> shownTexts() const {
    std::vector<std::string> out;
    for (const MemoryItem& item : window->items()) out.push_back(item.text);
    return out;
  }

  // The key this machine keeps, as its code; then forgets it, so the memory needs its code.
  std::string forgetKey() {
    const auto key = MemoryAccess::key(*secrets);
    EXPECT_TRUE(key);
    EXPECT_TRUE(secrets->setSecret(std::nullopt, MemoryAccess::account));
    return key ? key->recoveryCode() : std::string();
  }

  bool ownerSays = true;
  // Stands still unless a test moves it, however long the test runs.
  std::chrono::steady_clock::time_point gateClock = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::vector<std::string> askedOwner;
  // The owner answers within the call, so a test can check the outcome on its next line.
  PrivateAccess access{[this](const std::string& reason, std::function<void(bool)> done) {
                         askedOwner.push_back(reason);
                         done(ownerSays);
                       },
                       [this] { return gateClock; }};
  bool accountHasIt = false;
  int broughtBack = 0;
  // Empty stands for a panel closed without a choice.
  std::optional<std::filesystem::path> panelAnswer;
  std::vector<std::string> copied;
  std::vector<std::string> copiedForGood;
  int redraws = 0;
  std::unique_ptr<MemoryOpening> opening;
  std::unique_ptr<MemoryWindowState> window;
};

}  // namespace tovik::testing
