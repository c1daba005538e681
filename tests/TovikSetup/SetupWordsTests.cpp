// The guide's words for each step and how long it talks.

#include <gtest/gtest.h>

#include "TovikKit/setup/PanelKeyWords.h"
#include "TovikKit/setup/SetupWords.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;

TEST(SetupWords, TheGuidesLines) {
  struct Row {
    Step step;
    std::string name;
    bool ready;
    std::string line;
  };
  const std::vector<Row> rows{
      {Step::welcome, "Bolt", false, ""},
      {Step::name, "", false, "Hi! What should I be called?"},
      {Step::name, " \n\t", false, "Hi! What should I be called?"},
      {Step::name, "  Bolt \n", false, "Bolt. I like it!"},
      {Step::name, "Two\nLines", false, "Two Lines. I like it!"},
      {Step::name, std::string(40, 'x'), false, std::string(30, 'x') + ". I like it!"},
      {Step::model, "", false, "I need a brain. Gemini's key is free and takes a minute."},
      {Step::model, "", true, "That is my brain sorted. I can think now!"},
      {Step::talk, "", false, "Hold Alt+Space and talk to me. I can answer out loud too."},
      {Step::ready, "", true, "All set. Drop anything on me and I will keep it sorted."},
  };
  for (const Row& row : rows) EXPECT_EQ(SetupWords::guide(row.step, row.name, row.ready), row.line) << row.name;
  EXPECT_EQ(SetupWords::lookTitle(""), "Pick a badge for Tovik");
  EXPECT_EQ(SetupWords::roleTitle("A\nB"), "What is A B for?");
  EXPECT_EQ(SetupWords::readyTitle(std::string(40, 'y')), std::string(30, 'y') + " is ready");
}

// Without a tray the notice names a key only where pressing it shows the panel, and otherwise
// the way that does.
TEST(PanelKeyWords, TheNoTrayNoticeNamesOnlyADoorThatWorks) {
  using Kind = PanelKeyWords::PanelDoor::Kind;
  struct Row {
    const char* name;
    PanelKeyWords::PanelDoor door;
    const char* says;
    bool pressTheKey;
  } rows[] = {
      {"registered", {Kind::key, "Alt+Space"}, "Press Alt+Space to show or hide this panel.", true},
      {"taken", {Kind::taken, "Alt+Space"}, "Alt+Space could not be registered", false},
      {"GNOME's shortcut", {Kind::desktopShortcut, "Ctrl+Alt+Space"}, "(your shortcut in GNOME's keyboard settings)",
       true},
      {"offer", {Kind::offerShortcut, "Ctrl+Alt+Space"}, "It can add Ctrl+Alt+Space to GNOME's keyboard settings",
       false},
      {"no keys", {Kind::noKeys, "Alt+Space"}, "start Tovik again to show this panel", false},
  };
  for (const Row& row : rows) {
    const std::string notice = PanelKeyWords::noTrayNotice(row.door);
    EXPECT_NE(notice.find(row.says), std::string::npos) << row.name << ": " << notice;
    EXPECT_EQ(notice.find("Press " + row.door.key) != std::string::npos, row.pressTheKey) << row.name << ": " << notice;
    EXPECT_NE(notice.find("Quit Tovik (Ctrl+Q)"), std::string::npos) << row.name;
  }
}

TEST(SetupWords, TalkingTimeGrowsWithTheLineUpToAMoment) {
  using std::chrono::milliseconds;
  EXPECT_EQ(SetupWords::talkingTime(""), milliseconds(0));
  EXPECT_EQ(SetupWords::talkingTime("0123456789"), milliseconds(400));
  EXPECT_EQ(SetupWords::talkingTime("\u2325\u2325"), milliseconds(80));  // characters, not bytes
  EXPECT_EQ(SetupWords::talkingTime(std::string(100, 'a')), milliseconds(1800));
}

}  // namespace
}  // namespace tovik::testing
