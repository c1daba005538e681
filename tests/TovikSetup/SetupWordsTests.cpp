// The guide's words for each step and how long it talks.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <cctype>

#include "TovikKit/setup/PanelKeyWords.h"
#include "TovikKit/setup/SetupWords.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;

// The name step says back the name as the assistant will carry it: trimmed, on one line, cut
// to 30 characters as the user sees them; every other step has a line of its own.
TEST(SetupWords, TheGuideSaysTheNameAsItWillBeKeptAndALineForEachStep) {
  const std::string question = SetupWords::guide(Step::name, "", false);
  const std::string accented = "e\u0301";  // one character of two code points
  std::string longAccented;
  for (int i = 0; i < 40; ++i) longAccented += accented;
  std::string keptAccented;
  for (int i = 0; i < 30; ++i) keptAccented += accented;
  struct Row {
    std::string typed;
    std::string line;
  } rows[] = {
      {" \n\t", question},
      {"  Bolt \n", "Bolt. I like it!"},
      {"Two\nLines", "Two Lines. I like it!"},
      {std::string(40, 'x'), std::string(30, 'x') + ". I like it!"},
      {longAccented, keptAccented + ". I like it!"},
  };
  EXPECT_FALSE(question.empty());
  for (const Row& row : rows) EXPECT_EQ(SetupWords::guide(Step::name, row.typed, false), row.line) << row.typed;

  // Silent on the welcome page; elsewhere a line, each its own; the model step's changes once
  // the AI answers.
  EXPECT_EQ(SetupWords::guide(Step::welcome, "Bolt", false), "");
  std::set<std::string> lines;
  for (Step step : {Step::name, Step::look, Step::role, Step::projects, Step::connections, Step::model, Step::talk,
                    Step::ready}) {
    const std::string line = SetupWords::guide(step, "", false);
    EXPECT_FALSE(line.empty()) << static_cast<int>(step);
    EXPECT_TRUE(lines.insert(line).second) << line;
  }
  EXPECT_NE(SetupWords::guide(Step::model, "", true), SetupWords::guide(Step::model, "", false));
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

// A desktop portal describes the key it bound in its own words, which may begin with "Press":
// the notice says it once, whatever the case.
TEST(PanelKeyWords, APortalsDescriptionThatSaysPressIsSaidOnce) {
  using Kind = PanelKeyWords::PanelDoor::Kind;
  struct Row {
    const char* description;
    const char* says;
  } rows[] = {
      {"Alt+Space", "Press Alt+Space to show or hide this panel."},
      {"Press ALT+space", "Press ALT+space to show or hide this panel."},
      {"press <Super>t", "Press <Super>t to show or hide this panel."},
      {"PRESS Ctrl+Alt+Space", "Press Ctrl+Alt+Space to show or hide this panel."},
      {"Pressure pad", "Press Pressure pad to show or hide this panel."},
  };
  for (const Row& row : rows) {
    for (Kind kind : {Kind::key, Kind::desktopShortcut}) {
      const std::string notice = PanelKeyWords::noTrayNotice({kind, row.description});
      const std::string once = std::string(row.says).substr(0, std::string(row.says).find(" to show"));
      EXPECT_NE(notice.find(once), std::string::npos) << row.description << ": " << notice;
      if (kind == Kind::key) EXPECT_NE(notice.find(row.says), std::string::npos) << row.description << ": " << notice;
      std::string lower = notice;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(lower.find("press press "), std::string::npos) << notice;
    }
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
