/*
 * Drives a gate that the owner's confirmation opens for 600 seconds, with no real prompt, clock or
 * waiting. Gate hands PrivateAccess a scripted prompt, a time moved by hand and a queue for
 * delayed steps. The tests open or lock it, move the time, then check isOpen(), the number of
 * prompts or the calls to onChange.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TovikKit/memory/PrivateAccess.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// The callbacks in access hold this, so a Gate must stay where it was built; access comes last so
// that the members they use exist first.
struct Gate {
  // A steady clock: the wall clock set back never holds the gate open.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1'800'000'000s);
  int prompts = 0;
  bool answer = true;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  PrivateAccess access{[this](const std::string& reason, std::function<void(bool)> done) {
                         EXPECT_EQ(reason, "open what you keep privately");
                         ++prompts;
                         done(answer);
                       },
                       [this] { return now; },
                       [this](std::chrono::milliseconds delay, std::function<void()> step) {
                         later.emplace_back(delay, std::move(step));
                       }};

  // Lets the clock run through the steps waiting, each at its time.
  void runLater() {
    while (!later.empty()) {
      auto [delay, step] = std::move(later.front());
      // The step is taken out before it runs, since it may queue another and so change the vector.
      later.erase(later.begin());
      now += delay;
      step();
    }
  }

  bool unlock() {
    // Stays empty until the callback runs, which tells an unanswered request from a refused one.
    std::optional<bool> result;
    access.unlock(PrivateAccess::reason, [&](bool open) { result = open; });
    EXPECT_TRUE(result.has_value());
    return result.value_or(false);
  }
};

TEST(PrivateAccess, AConfirmationHoldsFor600SecondsWithoutRenewing) {
  Gate gate;
  EXPECT_FALSE(gate.access.isOpen());
  EXPECT_TRUE(gate.unlock());
  gate.now += 300s;
  EXPECT_TRUE(gate.unlock());  // within the window: no prompt, not renewed
  EXPECT_EQ(gate.prompts, 1);
  gate.now += 299s;
  EXPECT_TRUE(gate.access.isOpen());
  // 300 + 299 + 1 makes exactly 600, which already counts as closed; a renewal at 300 would have
  // held it open until 900.
  gate.now += 1s;
  EXPECT_FALSE(gate.access.isOpen());
}

TEST(PrivateAccess, TheEndOfTheWindowClosesTheGateAndSaysSo) {
  Gate gate;
  int changes = 0;
  gate.access.onChange = [&] { ++changes; };
  EXPECT_TRUE(gate.unlock());
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(gate.later.size(), 1u);
  EXPECT_EQ(gate.later.front().first, std::chrono::milliseconds(600s));
  gate.runLater();
  EXPECT_FALSE(gate.access.isOpen());
  EXPECT_EQ(changes, 2) << "private words on screen go when the gate closes";

  // A lock first: the step of the earlier opening tells nothing more.
  EXPECT_TRUE(gate.unlock());
  gate.access.lock();
  EXPECT_EQ(changes, 4);
  gate.runLater();
  EXPECT_EQ(changes, 4);
}

TEST(PrivateAccess, ARefusedPromptOrALockClosesTheGate) {
  Gate gate;
  int changes = 0;
  gate.access.onChange = [&] { ++changes; };
  EXPECT_TRUE(gate.unlock());
  gate.access.lock();
  EXPECT_FALSE(gate.access.isOpen());
  EXPECT_EQ(changes, 2);
  gate.answer = false;
  EXPECT_FALSE(gate.unlock());
  EXPECT_EQ(gate.prompts, 2);
  EXPECT_EQ(changes, 2);  // already closed: nothing to tell
}

TEST(PrivateAccess, WithoutAnOwnerCheckTheGateStaysClosed) {
  PrivateAccess access(nullptr);
  // Starts as true, so the false expected below can only come from the callback.
  bool answered = true;
  access.unlock("open what you keep privately", [&](bool open) { answered = open; });
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tovik
