// The chat panel's adapter over the terminal tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "TerminalTestParts.h"
#include "TovikKit/terminal/TerminalTabs.h"
#include "TovikKit/terminal/TerminalView.h"
#include "TovikKit/terminal/Terminals.h"
#include "support/desktop/TestDesktop.h"

using namespace tovik::terminal;

namespace {

// Takes one terminal tab from creation to closing through the adapter and checks it against the
// `Terminals` object beneath. Changes made through the adapter must show up there, and a command
// submitted directly to the tab must come back as the adapter's `changed` signal.
TEST(TerminalTabs, RelaysTheTabsAndMakesViews) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  tovik::terminal::testing::ScratchFolder home;
  Terminals terminals(
      {[] { return ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()); }, home.path()});
  TerminalTabs tabs(terminals);
  QSignalSpy changed(&tabs, &tovik::ChatTerminals::changed);

  // What a listener reads at each change: the new tab is listed, then shown.
  std::vector<std::pair<size_t, std::optional<std::string>>> heard;
  // Reads the adapter inside the signal, so its list and shown tab must already be up to date when
  // `changed` fires.
  QObject::connect(&tabs, &tovik::ChatTerminals::changed, [&] { heard.emplace_back(tabs.labels().size(), tabs.shown()); });
  EXPECT_EQ(tabs.add(), "terminal-1");
  EXPECT_EQ(heard, (decltype(heard){{1, std::nullopt}, {1, "terminal-1"}}));
  EXPECT_EQ(tabs.labels(), (std::vector<tovik::TerminalLabel>{{"terminal-1", "Terminal"}}));
  EXPECT_EQ(tabs.shown(), "terminal-1");
  tabs.setShown(std::nullopt);
  EXPECT_EQ(terminals.shown(), std::nullopt);

  // Drops the signals from adding and hiding, so the counts below cover the command alone: 1 once
  // started, 2 once ended.
  changed.clear();
  terminals.tab("terminal-1")->submit("sleep 0.2");
  EXPECT_TRUE(tabs.isRunning("terminal-1"));
  EXPECT_EQ(changed.count(), 1);
  // Polling holds this thread, so Qt events are handled between polls.
  EXPECT_TRUE(tovik::terminal::testing::eventually([&] { return !tabs.isRunning("terminal-1"); },
                                                    [] { QApplication::processEvents(); }));
  EXPECT_EQ(changed.count(), 2);

  // Declared last, so it and its child widgets are destroyed before the adapter and the terminals.
  QWidget parent;
  EXPECT_NE(qobject_cast<TerminalView*>(tabs.makeView("terminal-1", &parent)), nullptr);
  EXPECT_EQ(tabs.makeView("terminal-7", &parent), nullptr);
  tabs.close("terminal-1");
  EXPECT_TRUE(tabs.labels().empty());
  // A closed tab's id can still be asked about and reads as not running.
  EXPECT_FALSE(tabs.isRunning("terminal-1"));
}

}  // namespace
