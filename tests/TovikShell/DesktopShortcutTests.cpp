// The panel's shortcut in GNOME's keyboard settings: the values as gsettings reads and prints
// them, the command as GNOME splits it, and adding it beside the user's own shortcuts.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Subprocess.h"
#include "TovikKit/shell/DesktopShortcut.h"

namespace tovik::testing {
namespace {

namespace shortcut = DesktopShortcut;

constexpr const char* kList = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntry = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:";
constexpr const char* kFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

TEST(DesktopShortcut, ListsAndTextsAsGSettingsPrintsThem) {
  struct Row {
    const char* name;
    std::string printed;
    std::optional<std::vector<std::string>> items;
  } rows[] = {
      {"empty", "@as []\n", std::vector<std::string>{}},
      {"two", "['/a/custom0/', '/a/custom1/']\n", std::vector<std::string>{"/a/custom0/", "/a/custom1/"}},
      {"double quotes around a quote", "[\"it's\", 'b\\\\c']", std::vector<std::string>{"it's", "b\\c"}},
      {"unclosed", "['a'", std::nullopt},
      {"no comma", "['a' 'b']", std::nullopt},
      {"not a list", "'a'", std::nullopt},
      {"unquoted", "[a]", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(shortcut::parseTextList(row.printed), row.items) << row.name;
  // What we write reads back as it was, quotes and backslashes included.
  const std::string hostile = "a'b\\c\"d ]['";
  EXPECT_EQ(shortcut::parseTextList("[" + shortcut::variantText(hostile) + "]"), std::vector<std::string>{hostile});
}

TEST(DesktopShortcut, BindingsNameThePresetsKeysAsGnomeDoes) {
  EXPECT_EQ(shortcut::binding("control-option-space"), "<Control><Alt>space");
  EXPECT_EQ(shortcut::binding("option-command-space"), "<Alt><Super>space");
  EXPECT_EQ(shortcut::binding("control-space"), "<Control>space");
}

// GNOME splits the command as a shell does: a program in a folder with spaces and quotes is
// still one word.
TEST(DesktopShortcut, TheCommandIsOneWordWhateverThePath) {
  const auto sh = platform::findExecutable("sh");
  ASSERT_TRUE(sh);
  for (const std::string program : {"/usr/bin/tovik", "/opt/my apps/it's \"here\"/$HOME/Tovik"}) {
    const auto split = platform::runProcess(*sh, {"-c", "printf '%s|' " + shortcut::command(program)}, {});
    ASSERT_TRUE(split);
    EXPECT_EQ(split->output, program + "|");
  }
}

// GNOME's settings behind the gsettings calls: a map of "schema[:path] key" to printed values.
struct FakeSettings {
  std::map<std::string, std::string> values;
  std::vector<std::vector<std::string>> calls;
  std::optional<std::string> failSetOf;

  shortcut::Runner runner() {
    return [this](const std::vector<std::string>& a, std::stop_token) -> std::expected<std::string, std::string> {
      calls.push_back(a);
      const std::string key = a.at(1) + " " + a.at(2);
      if (a.at(0) == "get") {
        if (auto found = values.find(key); found != values.end()) return found->second + "\n";
        return a.at(2) == "custom-keybindings" ? "@as []\n" : "''\n";
      }
      if (failSetOf && a.at(2) == *failSetOf) return std::unexpected("dconf is not running");
      values[key] = a.at(3);
      return "";
    };
  }
  std::vector<std::string> listed() {
    const auto found = values.find(std::string(kList) + " custom-keybindings");
    return shortcut::parseTextList(found == values.end() ? "@as []" : found->second).value();
  }
  std::string entry(const std::string& path, const std::string& key) {
    return shortcut::parseTextList("[" + values[kEntry + path + " " + key] + "]")->at(0);
  }
};

TEST(DesktopShortcut, AddedBesideTheUsersOwnAndFoundAgain) {
  FakeSettings gnome;
  const std::string mine = std::string(kFolder) + "custom0/";
  gnome.values[std::string(kList) + " custom-keybindings"] = "['" + mine + "']";
  gnome.values[kEntry + mine + " command"] = "'firefox'";
  const std::string command = shortcut::command("/opt/it's/Tovik");

  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), "");
  ASSERT_TRUE(shortcut::add(command, "<Control><Alt>space", gnome.runner()));
  const std::string ours = std::string(kFolder) + "custom1/";
  EXPECT_EQ(gnome.listed(), (std::vector<std::string>{mine, ours}));
  EXPECT_EQ(gnome.entry(ours, "command"), command);
  EXPECT_EQ(gnome.entry(ours, "name"), "Tovik");
  EXPECT_EQ(gnome.entry(mine, "command"), "firefox");
  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), "<Control><Alt>space");

  // Added again with another key: the same entry changes, the list stays.
  ASSERT_TRUE(shortcut::add(command, "<Control>space", gnome.runner()));
  EXPECT_EQ(gnome.listed(), (std::vector<std::string>{mine, ours}));
  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), "<Control>space");
}

TEST(DesktopShortcut, FailuresAreSaidAndNothingHalfWrittenIsListed) {
  FakeSettings gnome;
  gnome.failSetOf = "binding";
  const auto added = shortcut::add("'/usr/bin/tovik'", "<Control><Alt>space", gnome.runner());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "dconf is not running");
  EXPECT_EQ(gnome.listed(), std::vector<std::string>{});

  // An unreadable list is an error, never an empty one to write over.
  FakeSettings odd;
  odd.values[std::string(kList) + " custom-keybindings"] = "garbage";
  EXPECT_FALSE(shortcut::find("x", odd.runner()));
  EXPECT_FALSE(shortcut::add("x", "<Control>space", odd.runner()));
  EXPECT_EQ(odd.values[std::string(kList) + " custom-keybindings"], "garbage");

  // A stop before the writes writes nothing.
  FakeSettings stopped;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(shortcut::add("x", "<Control>space", stopped.runner(), stop.get_token()));
  EXPECT_EQ(stopped.values.size(), 0u);
}

}  // namespace
}  // namespace tovik::testing
