// What a screen reader is told of the connections pane, with the bridge to screen readers on.
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ConnectionsFixture.h"
#include "ScreenReaderEvents.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/connections/ConnectionsSections.h"
#include "TovikKit/looks/Skinned.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using SectionsTest = testing::ConnectionsTest;
using testing::Told;
using testing::ToldEvents;

// Screen readers watch no row's status: a connection that fails while the pane is open is said
// by a notification, with what the row offers. The pane as it opens is read where it stands,
// so a failure it already shows is not said.
TEST_F(SectionsTest, AFailureWhileThePaneIsOpenIsSaid) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const fs::path mark = folder / "stop-now";
  Connections& model = connections();
  ConnectionEntry local;
  local.id = "LOCAL";
  local.name = "Local Tools";
  // Answers as a tool server until the mark appears, then stops.
  local.command =
      R"(read a; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}}'; )"
      R"(read b; read c; echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"one"}]}}'; )"
      "while [ ! -e '" + mark.string() + "' ]; do sleep 0.1; done; exit 0";
  ConnectionEntry broken;
  broken.id = "BROKEN";
  broken.name = "Broken";
  broken.command = "exit 3";
  ASSERT_TRUE(model.add(local, "", ""));
  ASSERT_TRUE(model.add(broken, "", ""));
  model.settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.status("BROKEN").kind == ConnectionStatus::Kind::failed; }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.status("LOCAL").kind == ConnectionStatus::Kind::ready; }, 30000))
      << ConnectionMessages::line(model.status("LOCAL"));

  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  // The pane is made in a window already shown, as a page made when first picked.
  QWidget window;
  Skinned::apply(&window, SkinCatalog::system());
  window.resize(560, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ToldEvents::all().clear();
  auto* sections = new ConnectionsSections(model, [] { return false; }, &window);
  sections->resize(560, 900);
  sections->show();
  const auto said = [&] {
    QStringList notes;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(sections->window());
    for (int i = 0; window && i < window->childCount(); ++i) {
      QAccessibleInterface* child = window->child(i);
      if (child && child->role() == QAccessible::Notification) notes << child->text(QAccessible::Name);
    }
    return notes;
  };
  QTest::qWait(300);
  EXPECT_TRUE(said().isEmpty()) << said().join("|").toStdString();

  std::ofstream{mark};
  ASSERT_TRUE(QTest::qWaitFor([&] { return said().contains("Local Tools stopped running. Try Again."); }, 30000))
      << said().join("|").toStdString() << " / " << ConnectionMessages::line(model.status("LOCAL"));
  EXPECT_EQ(said().size(), 1) << said().join("|").toStdString();
  // Told to the reader as a notification that comes on screen.
  const auto shown = std::count_if(ToldEvents::all().begin(), ToldEvents::all().end(), [](const Told& t) {
    QAccessibleInterface* read = t.object ? QAccessible::queryAccessibleInterface(const_cast<QObject*>(t.object)) : nullptr;
    return t.type == QAccessible::ObjectShow && read && read->role() == QAccessible::Notification &&
           read->text(QAccessible::Name) == "Local Tools stopped running. Try Again.";
  });
  EXPECT_EQ(shown, 1);
}

// The notifications now in `sheet`'s window: what a screen reader was told there.
QStringList notesIn(QWidget* sheet) {
  QStringList notes;
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(sheet->window());
  for (int i = 0; window && i < window->childCount(); ++i) {
    QAccessibleInterface* child = window->child(i);
    if (child && child->role() == QAccessible::Notification) notes << child->text(QAccessible::Name);
  }
  return notes;
}

template <typename T>
T* named(QWidget& root, const QString& name) {
  for (T* found : root.findChildren<T*>()) {
    if (found->accessibleName() == name) return found;
  }
  return nullptr;
}

// Both sheets that add a connection are drawn in the skin of the window they are over (a light
// sheet over the dark settings was the fault), and every sentence their form line shows, the
// form's own refusals and the keyring's, is said to a screen reader as it comes, once.
TEST_F(SectionsTest, TheAddSheetsWearTheWindowsSkinAndSayTheirProblems) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  Connections& model = connections();
  const Skin midnight = SkinCatalog::skin("midnight", {});
  QWidget window;
  Skinned::apply(&window, midnight);
  window.resize(560, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  ConnectionPreset preset;
  preset.id = "tracker";
  preset.name = "Tracker";
  preset.address = "https://tracker.example/mcp";
  preset.auth = ConnectionEntry::kAuthToken;
  preset.setup = {"Make a token."};
  {
    PresetSetupSheet sheet(preset, model, &window);
    EXPECT_EQ(Skinned::of(&sheet).id, midnight.id) << "the preset sheet is not skinned as the window below";
    EXPECT_TRUE(Skinned::isDark(&sheet));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClicks(named<QLineEdit>(sheet, "Token"), "secret-token");
    secrets->failWrites = true;
    sheet.confirm();
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return notesIn(&sheet).filter("Your keyring didn't take the token").size() == 1;
    }, 15000)) << notesIn(&sheet).join("|").toStdString();
    secrets->failWrites = false;
  }

  CustomConnectionSheet sheet(model, &window);
  EXPECT_EQ(Skinned::of(&sheet).id, midnight.id) << "the add sheet is not skinned as the window below";
  EXPECT_TRUE(Skinned::isDark(&sheet));
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // No name, then a bad address: each said as its line comes; Add again with the same says nothing.
  sheet.add();
  EXPECT_TRUE(QTest::qWaitFor([&] { return notesIn(&sheet).contains("Give the connection a name."); }, 15000))
      << notesIn(&sheet).join("|").toStdString();
  QTest::keyClicks(named<QLineEdit>(sheet, "Name"), "Wiki");
  QTest::keyClicks(named<QLineEdit>(sheet, "Address"), "ftp://wiki.example/mcp");
  sheet.add();
  sheet.add();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return notesIn(&sheet).contains("The address has to start with https://.");
  }, 15000)) << notesIn(&sheet).join("|").toStdString();
  QTest::qWait(300);
  EXPECT_EQ(notesIn(&sheet).filter("https://").size(), 1) << notesIn(&sheet).join("|").toStdString();

  // The keyring refuses the token minutes later: said though the keyboard went to Cancel.
  named<QLineEdit>(sheet, "Address")->clear();
  QTest::keyClicks(named<QLineEdit>(sheet, "Address"), "https://wiki.example/mcp");
  named<QComboBox>(sheet, "How to sign in")->setCurrentIndex(1);
  QTest::keyClicks(named<QLineEdit>(sheet, "Token"), "secret-token");
  secrets->failWrites = true;
  sheet.add();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return notesIn(&sheet).filter("Your keyring didn't take the token").size() == 1;
  }, 15000)) << notesIn(&sheet).join("|").toStdString();
  EXPECT_TRUE(sheet.isVisible());
  secrets->failWrites = false;
}

}  // namespace
}  // namespace tovik
