// The panel's shortcut in GNOME's keyboard settings: the values as gsettings reads and prints
// them, the command as GNOME splits it, and adding it beside the user's own shortcuts.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Subprocess.h"
#include "TovikKit/setup/PanelKeyWords.h"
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
      if (a.at(0) == "list-recursively") return "";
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

  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), std::nullopt);
  EXPECT_EQ(shortcut::add(command, {"<Control><Alt>space"}, gnome.runner()).value(), "<Control><Alt>space");
  const std::string ours = std::string(kFolder) + "custom1/";
  EXPECT_EQ(gnome.listed(), (std::vector<std::string>{mine, ours}));
  EXPECT_EQ(gnome.entry(ours, "command"), command);
  EXPECT_EQ(gnome.entry(ours, "name"), "Tovik");
  EXPECT_EQ(gnome.entry(mine, "command"), "firefox");
  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), "<Control><Alt>space");

  // Added again with another key: the same entry changes, the list stays.
  EXPECT_EQ(shortcut::add(command, {"<Control>space"}, gnome.runner()).value(), "<Control>space");
  EXPECT_EQ(gnome.listed(), (std::vector<std::string>{mine, ours}));
  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), "<Control>space");

  // Turned off by the user (no key): still ours, and not the same as none.
  gnome.values[kEntry + ours + " binding"] = "''";
  EXPECT_EQ(shortcut::find(command, gnome.runner()).value(), std::optional<std::string>(""));
}

// GNOME's bindings, as the user may set them in Settings › Keyboard, named as the settings name
// keys; the presets' bindings read as the presets' own titles.
TEST(DesktopShortcut, BindingsAreNamedInTheSettingsWords) {
  const std::pair<std::string, std::string> rows[] = {
      {"<Super>t", "Super+T"},
      {"<Primary><Alt>Space", "Ctrl+Alt+Space"},
      {"<Shift><Control>page_up", "Ctrl+Shift+Page Up"},
      {"<Mod4>F5", "Super+F5"},
      {"<Super>KP_Add", "Super+Keypad Add"},
      {"<Control>KP_5", "Ctrl+Keypad 5"},
      {"<Hyper>x", "<Hyper>x"},  // read as it is when not understood
  };
  for (const auto& [binding, words] : rows) EXPECT_EQ(shortcut::words(binding), words) << binding;
  for (const std::string_view id : {"option-space", "control-space", "option-command-space", "control-option-space"}) {
    EXPECT_EQ(shortcut::words(shortcut::binding(id)), PanelKeyWords::title(id)) << id;
  }
}

TEST(DesktopShortcut, FailuresAreSaidAndNothingHalfWrittenIsListed) {
  FakeSettings gnome;
  gnome.failSetOf = "binding";
  const auto added = shortcut::add("'/usr/bin/tovik'", {"<Control><Alt>space"}, gnome.runner());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "dconf is not running");
  EXPECT_EQ(gnome.listed(), std::vector<std::string>{});

  // An unreadable list is an error, never an empty one to write over.
  FakeSettings odd;
  odd.values[std::string(kList) + " custom-keybindings"] = "garbage";
  EXPECT_FALSE(shortcut::find("x", odd.runner()));
  EXPECT_FALSE(shortcut::add("x", {"<Control>space"}, odd.runner()));
  EXPECT_EQ(odd.values[std::string(kList) + " custom-keybindings"], "garbage");

  // A stop before the writes writes nothing.
  FakeSettings stopped;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(shortcut::add("x", {"<Control>space"}, stopped.runner(), stop.get_token()));
  EXPECT_EQ(stopped.values.size(), 0u);
}

// Real gsettings over a keyfile backend in a folder of our own: GNOME's own schemas and
// defaults, so the window manager's keys are those a fresh GNOME has.
class RealGnomeSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::findExecutable("gsettings")) GTEST_SKIP() << "no gsettings";
    for (const char* name : {"GSETTINGS_BACKEND", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
      else saved.emplace_back(name, std::nullopt);
    }
    char folder[] = "/tmp/tovik-gnome-keys-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    home = folder;
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const auto schemas = run({"list-schemas"});
    if (schemas.find("org.gnome.desktop.wm.keybindings\n") == std::string::npos ||
        schemas.find("org.gnome.settings-daemon.plugins.media-keys\n") == std::string::npos) {
      GTEST_SKIP() << "GNOME's schemas are not installed";
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    if (!home.empty()) std::filesystem::remove_all(home);
  }
  std::string run(const std::vector<std::string>& arguments) {
    auto printed = shortcut::gsettings()(arguments, {});
    EXPECT_TRUE(printed) << (printed ? "" : printed.error());
    return printed.value_or("");
  }
  // The custom shortcuts' bindings by name.
  std::map<std::string, std::string> custom() {
    std::map<std::string, std::string> out;
    const auto paths = shortcut::parseTextList(run({"get", kList, "custom-keybindings"}));
    for (const std::string& path : paths.value()) {
      const auto text = [&](const char* key) {
        const std::string printed = run({"get", kEntry + path, key});
        return shortcut::parseTextList("[" + printed.substr(0, printed.find('\n')) + "]")->at(0);
      };
      out[text("name")] = text("binding");
    }
    return out;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::string home;
};

// A key GNOME already gives to something else is never given a second time: the next free
// one is taken, and when none is free nothing is added.
TEST_F(RealGnomeSettings, TheShortcutTakesOnlyAKeyNothingElseHolds) {
  const std::string mine = std::string(kFolder) + "custom0/";
  run({"set", kList, "custom-keybindings", "['" + mine + "']"});
  run({"set", kEntry + mine, "name", "'My terminal'"});
  run({"set", kEntry + mine, "command", "'gnome-terminal'"});
  run({"set", kEntry + mine, "binding", "'<Primary><Alt>Space'"});  // GNOME's other spelling of Ctrl+Alt+Space
  run({"set", "org.gnome.shell.keybindings", "toggle-overview", "['<Control>space']"});
  const std::string command = shortcut::command("/opt/Tovik");

  struct Row {
    const char* name;
    std::vector<std::string> bindings;
    std::optional<std::string> set;
  } rows[] = {
      {"a custom shortcut's key", {"<Control><Alt>space"}, std::nullopt},
      {"the window menu's key (the window manager's)", {"<Alt>space"}, std::nullopt},
      {"the shell's key", {"<Control>space"}, std::nullopt},
      {"the input source key, modifiers in another order", {"<Super><Shift>space"}, std::nullopt},
      {"all taken", {"<Control><Alt>space", "<Alt>space", "<Control>space"}, std::nullopt},
      {"the next free one", {"<Control><Alt>space", "<Alt>space", "<Control>space", "<Alt><Super>space"},
       "<Alt><Super>space"},
  };
  for (const Row& row : rows) {
    const auto added = shortcut::add(command, row.bindings, shortcut::gsettings());
    if (!row.set) {
      ASSERT_FALSE(added) << row.name;
      EXPECT_NE(added.error().find("held by another shortcut"), std::string::npos) << added.error();
      EXPECT_EQ(custom(), (std::map<std::string, std::string>{{"My terminal", "<Primary><Alt>Space"}})) << row.name;
    } else {
      EXPECT_EQ(added.value_or(added.error()), *row.set) << row.name;
      EXPECT_EQ(custom(), (std::map<std::string, std::string>{{"My terminal", "<Primary><Alt>Space"}, {"Tovik", *row.set}}))
          << row.name;
    }
  }
  // Moving ours onto the user's key is refused and leaves ours where it was; its own key is free to it.
  EXPECT_FALSE(shortcut::add(command, {"<Control><Alt>space"}, shortcut::gsettings()));
  EXPECT_EQ(shortcut::find(command, shortcut::gsettings()).value(), std::optional<std::string>("<Alt><Super>space"));
  EXPECT_EQ(shortcut::add(command, {"<Alt><Super>space"}, shortcut::gsettings()).value_or(""), "<Alt><Super>space");
}

}  // namespace
}  // namespace tovik::testing
