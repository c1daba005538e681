// What a screen reader is told of the connections pane, with the bridge to screen readers on.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ConnectionsFixture.h"
#include "Connectors/ConnectionPreset.h"
#include "ScreenReaderEvents.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/connections/ConnectionsSections.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/Skinned.h"
#include "support/ProcessThreads.h"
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
  // The pane as it opens, its rows built and what that set off taken in: nothing said.
  const QString brokenLine = QString::fromStdString(ConnectionMessages::line(model.status("BROKEN")));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto labels = sections->findChildren<QLabel*>();
    return std::ranges::any_of(labels, [&](QLabel* label) { return label->isVisible() && label->text().contains(brokenLine); });
  })) << "the failed row never showed";
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return taken; }));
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

// Every field of the connection windows that hides what is typed (a token, a client secret),
// taken from each window as made: a screen reader is told no character typed there, in the
// text it reads or in the events of the typing, only the mask signs the field shows.
TEST_F(SectionsTest, NoSecretFieldTellsAScreenReaderWhatIsTyped) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  AccessibleFlow::install();  // as the program does at its start
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  Connections& model = connections();
  // Letters of the secret no window's own words hold near the field.
  const QString secret = QStringLiteral("Zq7Xj9Vw");
  struct Window {
    std::string name;
    std::function<std::unique_ptr<QDialog>()> make;
  };
  std::vector<Window> windows{{"Add a connection", [&] {
                                 auto sheet = std::make_unique<CustomConnectionSheet>(model);
                                 // The web form with a token, whose rows then show.
                                 for (QComboBox* box : sheet->findChildren<QComboBox*>()) {
                                   if (box->accessibleName() == "How to sign in") box->setCurrentIndex(1);
                                 }
                                 return std::unique_ptr<QDialog>(std::move(sheet));
                               }}};
  for (const ConnectionPreset& preset : ConnectionPreset::all()) {
    windows.push_back({"the gallery's " + preset.name, [&model, preset] {
                         return std::unique_ptr<QDialog>(std::make_unique<PresetSetupSheet>(preset, model));
                       }});
  }
  int fields = 0;
  for (const Window& made : windows) {
    SCOPED_TRACE(made.name);
    std::unique_ptr<QDialog> window = made.make();
    // Unfolded, so every field is on screen.
    for (QCheckBox* box : window->findChildren<QCheckBox*>()) box->setChecked(true);
    Skinned::apply(window.get(), SkinCatalog::system());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
      if (field->echoMode() == QLineEdit::Normal) continue;
      SCOPED_TRACE(field->accessibleName().toStdString());
      ++fields;
      ToldEvents::all().clear();
      field->setFocus();
      QTest::keyClicks(field, secret);
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClick(field, Qt::Key_Home);
      QTest::keyClick(field, Qt::Key_Delete);
      field->setText(secret);
      EXPECT_EQ(field->text(), secret);
      const auto holdsSecret = [&](const QString& text) {
        return std::ranges::any_of(secret, [&](QChar c) { return text.contains(c); });
      };
      int textEvents = 0;
      for (const Told& told : ToldEvents::all()) {
        if (told.type != QAccessible::TextInserted && told.type != QAccessible::TextRemoved &&
            told.type != QAccessible::TextUpdated) {
          continue;
        }
        ++textEvents;
        EXPECT_FALSE(holdsSecret(told.inserted)) << "told inserted: " << told.inserted.toStdString();
        EXPECT_FALSE(holdsSecret(told.removed)) << "told removed: " << told.removed.toStdString();
      }
      EXPECT_GT(textEvents, 0) << "the typing was told nothing at all";
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(field);
      ASSERT_NE(read, nullptr);
      EXPECT_TRUE(read->state().passwordEdit);
      for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
        EXPECT_FALSE(holdsSecret(read->text(kind))) << read->text(kind).toStdString();
      }
      if (QAccessibleTextInterface* text = read->textInterface()) {
        const QString all = text->text(0, text->characterCount());
        EXPECT_FALSE(holdsSecret(all)) << all.toStdString();
        int start = 0;
        int end = 0;
        EXPECT_FALSE(holdsSecret(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end)));
      }
    }
  }
  EXPECT_GE(fields, 3) << "the token and client secret fields were not found";
}

// Takes in what work done off the main thread posted to the window: once every other thread
// waits, the events queued up to then are run.
void takeInPosted() {
  EXPECT_TRUE(test::waitUntilAllAsleep({test::currentThreadID()}));
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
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
  takeInPosted();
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
