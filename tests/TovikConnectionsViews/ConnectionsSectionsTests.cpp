#include "TovikKit/connections/ConnectionsSections.h"
#include "Storage/InMemorySecretStore.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QScreen>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "ConnectionsFixture.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

void screenshot(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  // What the X server shows: the pane is rebuilt in place, which a widget grab can miss.
  QApplication::primaryScreen()->grabWindow(widget.winId()).save(folder + "/" + name + ".png");
}

template <typename T>
T* named(QWidget& root, const QString& name) {
  for (T* widget : root.findChildren<T*>()) {
    if (widget->accessibleName() == name || widget->property("text").toString() == name) return widget;
  }
  return nullptr;
}

QString shownText(QWidget& root) {
  QStringList texts;
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root)) texts << label->text();
  }
  return texts.join("|");
}

// A service on the web that takes a token, typed into the custom sheet.
void typeWikiWithToken(CustomConnectionSheet& sheet, const char* token) {
  QTest::keyClicks(named<QLineEdit>(sheet, "Name"), "Wiki");
  QTest::keyClicks(named<QLineEdit>(sheet, "Address"), "https://wiki.example/mcp");
  named<QComboBox>(sheet, "How to sign in")->setCurrentIndex(1);
  QTest::keyClicks(named<QLineEdit>(sheet, "Token"), token);
}

ConnectionPreset tokenPreset(bool needsClientID = false) {
  ConnectionPreset preset;
  preset.id = "tracker";
  preset.name = "Tracker";
  preset.address = "https://tracker.example/mcp";
  preset.auth = ConnectionEntry::kAuthToken;
  preset.needsClientID = needsClientID;
  preset.setup = {"Open your profile.", "Make a token."};
  return preset;
}

TEST(ConnectionForms, PresetReadiness) {
  ConnectionPreset app = tokenPreset();
  app.auth = ConnectionEntry::kAuthSignIn;
  app.needsClientID = true;
  app.needsClientSecret = true;
  struct Row {
    ConnectionPreset preset;
    const char* clientID;
    const char* secret;
    const char* token;
    bool ready;
  } rows[] = {
      {tokenPreset(), "", "", " \t ", false},
      {tokenPreset(), "", "", "  tok ", true},
      {tokenPreset(true), "", "", "tok", true},  // only the token counts for a token preset
      {app, "id", "", "", false},
      {app, " ", "secret", "", false},
      {app, "id", "secret", "", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ConnectionForms::presetReady(row.preset, row.clientID, row.secret, row.token), row.ready)
        << row.clientID << "/" << row.secret << "/" << row.token;
  }
  EXPECT_EQ(ConnectionForms::presetEntry(app, " client-1\n", "ID").clientID, "client-1");
}

TEST(ConnectionForms, CustomEntries) {
  const ConnectionEntry local =
      ConnectionForms::customEntry({" Files ", "https://x.example", " npx server ", true}, "signIn", "cid", "ID");
  EXPECT_EQ(local.name, "Files");
  EXPECT_EQ(local.command, "npx server");
  EXPECT_EQ(local.address, "");
  EXPECT_EQ(local.auth, "none");
  EXPECT_EQ(local.clientID, "");
  const ConnectionEntry web =
      ConnectionForms::customEntry({"Wiki", " https://wiki.example/mcp ", "cmd", false}, "token", " cid\n", "ID");
  EXPECT_EQ(web.address, "https://wiki.example/mcp");
  EXPECT_EQ(web.command, "");
  EXPECT_EQ(web.auth, "token");
  EXPECT_EQ(web.clientID, "cid");
}

using SectionsTest = testing::ConnectionsTest;
using testing::started;
using testing::untilChanged;

TEST_F(SectionsTest, TheCustomSheetRefusesThenAdds) {
  CustomConnectionSheet sheet(connections());
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  sheet.add();
  EXPECT_TRUE(shownText(sheet).contains("Give the connection a name."));
  EXPECT_TRUE(connections().entries().empty());

  QTest::keyClicks(named<QLineEdit>(sheet, "Name"), "Wiki");
  QTest::keyClicks(named<QLineEdit>(sheet, "Address"), "http://wiki.example/mcp");
  sheet.add();
  EXPECT_TRUE(shownText(sheet).contains("The address has to start with https://."));
  screenshot(sheet, "custom-sheet-refused");

  named<QComboBox>(sheet, "Where it runs")->setCurrentIndex(1);
  QTest::keyClicks(named<QLineEdit>(sheet, "Command"), "  my-connector --stdio ");
  sheet.add();
  ASSERT_EQ(connections().entries().size(), 1u);
  const ConnectionEntry entry = connections().entries()[0];
  EXPECT_EQ(entry.name, "Wiki");
  EXPECT_EQ(entry.command, "my-connector --stdio");
  EXPECT_EQ(entry.auth, "none");
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(SectionsTest, APresetSheetKeepsItsTokenAndTheSectionsShowTheRow) {
  Connections& model = connections();
  PresetSetupSheet sheet(tokenPreset(), model);
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* confirm = named<QPushButton>(sheet, "Connect");
  ASSERT_NE(confirm, nullptr);
  EXPECT_FALSE(confirm->isEnabled());
  QTest::keyClicks(named<QLineEdit>(sheet, "Token"), "   ");
  EXPECT_FALSE(confirm->isEnabled());
  QTest::keyClicks(named<QLineEdit>(sheet, "Token"), "secret-token");
  EXPECT_TRUE(confirm->isEnabled());
  screenshot(sheet, "preset-sheet");
  confirm->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.entries().size() == 1u; }));
  const std::string id = model.entries()[0].id;
  EXPECT_TRUE(model.vault().hasToken(id));

  ConnectionsSections sections(model, [] { return false; });
  Skinned::apply(&sections, SkinCatalog::system());
  sections.resize(560, 900);
  sections.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sections));
  // The hub's change reaches the sections after the fact and rebuilds the row with its
  // name and the status line the connection's start ended on (the token reaches no service
  // here).
  QWidget* row = nullptr;
  ASSERT_TRUE(untilChanged(model, [&] {
    row = named<QWidget>(sections, "Tracker");
    return started(model, id) && row &&
           shownText(*row).contains(QString::fromStdString(ConnectionMessages::line(model.status(id))));
  })) << shownText(sections).toStdString();
  screenshot(sections, "connections-sections");
}

TEST_F(SectionsTest, AKeyringThatRefusesTheTokenKeepsTheSheetOpen) {
  Connections& model = connections();
  secrets->failWrites = true;
  CustomConnectionSheet sheet(model);
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  typeWikiWithToken(sheet, "secret-token");
  sheet.add();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(sheet).contains("Your keyring didn't take the token"); }))
      << shownText(sheet).toStdString();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(named<QLineEdit>(sheet, "Token")->text(), "secret-token");
  EXPECT_TRUE(model.entries().empty());
  screenshot(sheet, "custom-sheet-keyring-refused");

  // The keyring is back: the same form goes in.
  secrets->failWrites = false;
  sheet.add();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }));
  ASSERT_EQ(model.entries().size(), 1u);
  EXPECT_TRUE(model.vault().hasToken(model.entries()[0].id));
}

// Notes the thread of every call; the keyring's calls may wait on its unlock prompt.
class ThreadNotingStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    readers.push_back(std::this_thread::get_id());
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    std::lock_guard lock(m_mutex);
    writers.push_back(std::this_thread::get_id());
    return m_store.setSecret(value, name);
  }
  std::vector<std::thread::id> written() {
    std::lock_guard lock(m_mutex);
    return writers;
  }
  // Calls of either kind made on the calling thread.
  int callsOnThisThread() {
    std::lock_guard lock(m_mutex);
    const auto here = std::this_thread::get_id();
    return static_cast<int>(std::ranges::count(readers, here) + std::ranges::count(writers, here));
  }
  // What the store holds, read without being noted.
  std::optional<std::string> held(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return m_store.secret(name).value_or(std::nullopt);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread::id> readers;
  std::vector<std::thread::id> writers;
  InMemorySecretStore m_store;
};

TEST_F(SectionsTest, TheSheetsKeepSecretsOffTheMainThread) {
  start();
  auto store = std::make_shared<ThreadNotingStore>();
  Connections model(store, Connections::TransportMaker{}, options);
  model.attach(*session);
  {
    PresetSetupSheet sheet(tokenPreset(), model);
    sheet.show();
    QTest::keyClicks(named<QLineEdit>(sheet, "Token"), "secret-token");
    named<QPushButton>(sheet, "Connect")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }));
  }
  {
    CustomConnectionSheet sheet(model);
    sheet.show();
    typeWikiWithToken(sheet, "other-token");
    sheet.add();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }));
  }
  ASSERT_EQ(model.entries().size(), 2u);
  const auto writers = store->written();
  ASSERT_FALSE(writers.empty());
  for (const std::thread::id writer : writers) EXPECT_NE(writer, std::this_thread::get_id()) << "a keyring write on the main thread";
}

// The pane's rows, Sign Out and Remove leave the keyring to other threads: its unlock prompt
// never freezes the settings window.
TEST_F(SectionsTest, SignOutAndRemoveKeepTheKeyringOffTheMainThread) {
  start();
  auto store = std::make_shared<ThreadNotingStore>();
  Connections model(store, Connections::TransportMaker{}, options);
  model.attach(*session);
  ConnectionEntry web;
  web.id = "WEB";
  web.name = "Wiki";
  web.address = "http://127.0.0.1:9/mcp";  // nothing listens there
  web.auth = ConnectionEntry::kAuthSignIn;
  ASSERT_TRUE(model.add(web, "", ""));
  OAuthTokens tokens;
  tokens.accessToken = "access";
  tokens.clientID = "client";
  tokens.tokenEndpoint = "http://127.0.0.1:9/token";
  std::thread([&] { ASSERT_TRUE(model.vault().save(tokens, "WEB")); }).join();
  const int before = store->callsOnThisThread();

  ConnectionsSections sections(model, [] { return false; });
  Skinned::apply(&sections, SkinCatalog::system());
  sections.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sections));
  QWidget* row = named<QWidget>(sections, "Wiki");
  ASSERT_NE(row, nullptr);
  auto* more = named<QToolButton>(*row, "More");
  ASSERT_NE(more, nullptr);
  auto offers = [&](const QString& text) {
    const QList<QAction*> actions = more->menu()->actions();
    return std::ranges::any_of(actions, [&](QAction* action) { return action->text() == text; });
  };
  // The row learns of the sign-in once the keyring has answered elsewhere.
  ASSERT_TRUE(QTest::qWaitFor([&] { return offers("Sign Out"); }, 30000));
  for (int i = 0; i < 3; ++i) sections.refresh();

  // Chosen from the open menu, as a person does.
  QMenu* menu = more->menu();
  menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QAction* signOut = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == "Sign Out") signOut = action;
  }
  ASSERT_NE(signOut, nullptr);
  signOut->trigger();
  menu->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !offers("Sign Out"); }, 30000));
  // The tokens go on an errand of their own.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const std::optional<std::string> afterSignOut = store->held(ConnectionVault::itemName("WEB"));
        return !afterSignOut || afterSignOut->find("access") == std::string::npos;
      },
      30000))
      << "the tokens are gone";

  model.remove("WEB");
  EXPECT_TRUE(QTest::qWaitFor([&] { return named<QWidget>(sections, "Wiki") == nullptr; }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !store->held(ConnectionVault::itemName("WEB")).has_value(); }, 30000))
      << "removing deletes its secrets";
  EXPECT_EQ(store->callsOnThisThread(), before) << "a keyring call on the main thread";
}

// A keyring that takes calls and answers none of them until the test lets it.
class SilentStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    const auto answering = wait();
    return m_store.secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    const auto answering = wait();
    m_names.insert(std::string(name));
    if (value) m_kept = true;
    return m_store.setSecret(value, name);
  }
  void answer() {
    {
      std::lock_guard lock(m_mutex);
      m_silent = false;
    }
    m_changed.notify_all();
  }
  // A secret was kept, and none is held now.
  bool keptThenDeleted() {
    std::lock_guard lock(m_mutex);
    return m_kept && std::ranges::none_of(m_names, [&](const std::string& name) {
             return m_store.secret(name).value_or(std::nullopt).has_value();
           });
  }
  ~SilentStore() override { answer(); }

 private:
  // Holds the store's lock once the keyring answers.
  std::unique_lock<std::mutex> wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_silent; });
    return lock;
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_silent = true;
  bool m_kept = false;
  std::set<std::string> m_names;  // guarded by m_mutex, as the store is
  InMemorySecretStore m_store;
};

// With a keyring that does not answer, the sheet can still be left at once with Cancel or
// Escape, and one left waiting says the keyring did not answer. Either way nothing is added,
// and a secret the keyring keeps late is deleted again.
TEST_F(SectionsTest, AKeyringThatDoesNotAnswerHoldsNeitherCancelNorTheWords) {
  struct Case {
    const char* name;
    std::function<void(CustomConnectionSheet&)> then;
  };
  const std::vector<Case> cases{
      {"Escape", [](CustomConnectionSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
      {"Cancel", [](CustomConnectionSheet& sheet) { named<QPushButton>(sheet, "Cancel")->click(); }},
      {"Waiting",
       [](CustomConnectionSheet& sheet) {
         ASSERT_TRUE(QTest::qWaitFor([&] {
           return shownText(sheet).contains(QString::fromStdString(Connections::keyringUnansweredText()));
         })) << shownText(sheet).toStdString();
         EXPECT_TRUE(sheet.isVisible());
         EXPECT_TRUE(named<QLineEdit>(sheet, "Token")->isEnabled());
         EXPECT_TRUE(named<QPushButton>(sheet, "Add")->isEnabled());
         sheet.repaint();  // the words drawn on the X server, for the picture
         QApplication::sync();
         screenshot(sheet, "custom-sheet-keyring-silent");
       }},
  };
  options.keyringWait = std::chrono::milliseconds(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto store = std::make_shared<SilentStore>();
    auto model = std::make_unique<Connections>(store, Connections::TransportMaker{}, options);
    model->attach(*session);
    std::string id;
    {
      CustomConnectionSheet sheet(*model);
      Skinned::apply(&sheet, SkinCatalog::system());
      sheet.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
      typeWikiWithToken(sheet, "secret-token");
      sheet.add();
      EXPECT_FALSE(named<QPushButton>(sheet, "Add")->isEnabled());
      EXPECT_TRUE(named<QPushButton>(sheet, "Cancel")->isEnabled());
      c.then(sheet);
      if (c.name != std::string("Waiting")) {
        EXPECT_FALSE(sheet.isVisible()) << "the sheet was not left at once";
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
      }
    }
    // The keyring answers at last: the secret it kept is deleted, and nothing is added.
    store->answer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->keptThenDeleted(); }, 30000))
        << "a secret of a connection never added was left in the keyring";
    EXPECT_TRUE(model->entries().empty());
    EXPECT_TRUE(stored().connections.empty());
    model.reset();
  }
}

TEST_F(SectionsTest, TheSheetsOfferWhatTheyName) {
  Connections& model = connections();
  CustomConnectionSheet custom(model);
  EXPECT_NE(named<QLineEdit>(custom, "Client secret (if it has one)"), nullptr);

  // The steps of an own-app preset hide whole when the group is collapsed, redirect row too.
  ConnectionPreset app = tokenPreset(true);
  app.auth = ConnectionEntry::kAuthSignIn;
  app.name = "Slack";
  app.shareNote = "One app serves a whole workspace.";
  PresetSetupSheet sheet(app, model);
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* how = named<QCheckBox>(sheet, "How to make the Slack app");
  ASSERT_NE(how, nullptr);
  EXPECT_FALSE(how->isChecked());
  auto* copy = named<QPushButton>(sheet, "Copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->isVisibleTo(&sheet));
  EXPECT_FALSE(shownText(sheet).contains("Redirect address"));
  how->click();
  EXPECT_TRUE(copy->isVisibleTo(&sheet));
  EXPECT_TRUE(shownText(sheet).contains("Redirect address"));
  EXPECT_TRUE(shownText(sheet).contains("1. Open your profile."));
  // The sheet grows to show the steps.
  EXPECT_TRUE(QTest::qWaitFor([&] { return copy->isVisible() && copy->geometry().bottom() < sheet.height(); }));
  QApplication::processEvents();
  screenshot(sheet, "preset-sheet-steps");
}

// Every control of a connection row, pressed as the user presses it.
TEST_F(SectionsTest, TheRowControlsReachTheModel) {
  std::vector<std::string> opened;
  options.openInBrowser = [&](const std::string& url) { opened.push_back(url); };
  Connections& model = connections();
  ConnectionEntry web;
  web.id = "WEB";
  web.name = "Jira";
  web.address = "http://127.0.0.1:9/mcp";  // nothing listens there
  web.auth = ConnectionEntry::kAuthSignIn;
  ConnectionEntry broken;
  broken.id = "BROKEN";
  broken.name = "Jira";
  const fs::path starts = folder / "starts.txt";
  broken.command = "echo started >> '" + starts.string() + "'; exit 3";
  ASSERT_TRUE(model.add(web, "", ""));
  ASSERT_TRUE(model.add(broken, "", ""));
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "WEB") && started(model, "BROKEN"); }));
  ASSERT_EQ(model.status("WEB").kind, ConnectionStatus::Kind::needsSignIn);
  ASSERT_EQ(model.status("BROKEN").kind, ConnectionStatus::Kind::failed);

  ConnectionsSections sections(model, [] { return false; });
  Skinned::apply(&sections, SkinCatalog::system());
  sections.resize(560, 900);
  sections.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sections));
  const auto row = [&](const char* name) { return named<QWidget>(sections, name); };
  const auto rowButton = [&](const char* name, const QString& text) -> QAbstractButton* {
    QWidget* found = row(name);
    return found ? named<QAbstractButton>(*found, text) : nullptr;
  };
  ASSERT_NE(row("Jira"), nullptr);
  ASSERT_NE(row("Jira (2)"), nullptr);
  screenshot(sections, "connections-rows");

  // Try Again starts the failing command once more.
  const auto startsSoFar = [&] {
    std::ifstream in(starts);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const auto before = startsSoFar();
  ASSERT_NE(rowButton("Jira (2)", "Try Again"), nullptr);
  rowButton("Jira (2)", "Try Again")->click();
  ASSERT_TRUE(untilChanged(model, [&] { return started(model, "BROKEN"); }));
  EXPECT_EQ(startsSoFar(), before + 1);

  // Sign In starts the browser sign-in: the row waits for the browser, without the button.
  ASSERT_NE(rowButton("Jira", "Sign In"), nullptr);
  rowButton("Jira", "Sign In")->click();
  EXPECT_TRUE(model.signingIn().contains("WEB"));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return row("Jira") && shownText(*row("Jira")).contains(QString::fromUtf8("Waiting for you to finish in the browser\u2026"));
  }));
  EXPECT_EQ(rowButton("Jira", "Sign In"), nullptr);
  // Nothing answers there, so it ends with a sentence in the row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.signingIn().contains("WEB"); }, 30000));
  ASSERT_TRUE(model.messages().contains("WEB"));

  // The switch stores the choice.
  ASSERT_NE(rowButton("Jira (2)", "Use Jira (2)"), nullptr);
  rowButton("Jira (2)", "Use Jira (2)")->click();
  EXPECT_FALSE(stored().connections[1].enabled);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton("Jira (2)", "Try Again") == nullptr; }));

  // Remove... asks under the name the row shows, then removes that connection only. The
  // question, a window of its own, wears the pane's skin. It is heard whole from the button
  // that has the keyboard, the one that keeps the connection.
  Skinned::apply(&sections, SkinCatalog::skin("midnight", {}));
  QString asked;
  QColor askedOn;
  QString focused;
  QString heard;
  QTimer::singleShot(0, [&] {
    (void)QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = box->windowTitle();
    askedOn = box->palette().color(QPalette::Window);
    (void)QTest::qWaitForWindowExposed(box);
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box->focusWidget())) {
      focused = read->text(QAccessible::Name);
      heard = read->text(QAccessible::Description);
    }
    if (QTest::qWaitForWindowExposed(box)) screenshot(*box, "connections-remove-question");
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "Remove") button->click();
    }
  });
  auto* more = qobject_cast<QToolButton*>(rowButton("Jira (2)", "More"));
  ASSERT_NE(more, nullptr);
  QAction* remove = nullptr;
  for (QAction* action : more->menu()->actions()) {
    if (action->text() == QString::fromUtf8("Remove\u2026")) remove = action;
  }
  ASSERT_NE(remove, nullptr);
  remove->trigger();
  EXPECT_EQ(asked, "Remove Jira (2)?");
  EXPECT_EQ(askedOn, Skinned::background(&sections));
  EXPECT_EQ(focused.toStdString(), "Cancel");
  EXPECT_EQ(heard.toStdString(),
            "Remove Jira (2)? Its sign-in is deleted from this computer. Nothing is deleted at the service.");
  ASSERT_EQ(model.entries().size(), 1u);
  EXPECT_EQ(model.entries()[0].id, "WEB");
}

// The pane follows the settings as they change, row by row: a failed connection switched off
// loses its failure and its Try Again at once, a removed one goes, and the row that keeps the
// keyboard and another row's open menu stay as they are.
TEST_F(SectionsTest, RowsFollowTheSettingsInPlace) {
  Connections& model = connections();
  for (const char* name : {"Broken", "Other"}) {
    ConnectionEntry entry;
    entry.id = QString(name).toUpper().toStdString();
    entry.name = name;
    entry.command = "exit 3";
    ASSERT_TRUE(model.add(entry, "", ""));
  }
  ConnectionsSections sections(model, [] { return false; });
  Skinned::apply(&sections, SkinCatalog::system());
  sections.resize(560, 900);
  sections.show();
  sections.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sections));
  const auto rowButton = [&](const char* name, const QString& text) -> QAbstractButton* {
    QWidget* found = named<QWidget>(sections, name);
    return found ? named<QAbstractButton>(*found, text) : nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton("Broken", "Try Again") && rowButton("Other", "Try Again"); }, 30000))
      << shownText(sections).toStdString();
  const QString failed = QString::fromStdString(ConnectionMessages::line(model.status("BROKEN")));
  ASSERT_FALSE(failed.isEmpty());

  QAbstractButton* toggle = rowButton("Broken", "Use Broken");
  ASSERT_NE(toggle, nullptr);
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton("Broken", "Try Again") == nullptr; }))
      << "a switched-off connection still offers Try Again";
  QWidget* broken = named<QWidget>(sections, "Broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(shownText(*broken).contains(QString::fromStdString(ConnectionMessages::line(ConnectionStatus::off()))))
      << shownText(*broken).toStdString();
  EXPECT_FALSE(shownText(*broken).contains(failed));
  EXPECT_EQ(rowButton("Broken", "Use Broken"), toggle);
  EXPECT_TRUE(toggle->hasFocus());
  screenshot(sections, "connections-switched-off");

  // Another row's menu is open while this one is removed.
  auto* more = qobject_cast<QToolButton*>(rowButton("Other", "More"));
  ASSERT_NE(more, nullptr);
  QMenu* menu = more->menu();
  menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const QList<QAction*> actions = menu->actions();
  model.remove("BROKEN");
  ASSERT_TRUE(QTest::qWaitFor([&] { return named<QWidget>(sections, "Broken") == nullptr; }));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->actions(), actions);
  menu->close();
  EXPECT_NE(rowButton("Other", "Try Again"), nullptr);
}

// The pane says the Antigravity back end reaches no connections as soon as it is picked, and
// stops saying so as soon as another is, the list itself unchanged.
TEST_F(SectionsTest, TheAntigravityCaptionFollowsTheBackEnd) {
  Connections& model = connections();
  ConnectionEntry entry;
  entry.id = "FILES";
  entry.name = "Files";
  entry.command = "exit 3";
  ASSERT_TRUE(model.add(entry, "", ""));
  ConnectionsSections sections(model, [&model] { return model.antigravityInUse(); });
  Skinned::apply(&sections, SkinCatalog::system());
  const auto says = [&] { return shownText(sections).contains("The Antigravity backend can't use connections."); };
  EXPECT_FALSE(says());
  for (const char* backend : {"antigravity", "claude", "antigravity"}) {
    session->updateSettings([backend](AppSettings& s) { s.backend = backend; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return says() == (std::string_view(backend) == "antigravity"); }, 5000))
        << backend;
  }
}

TEST_F(SectionsTest, EmptySectionsSayNothingIsConnected) {
  ConnectionsSections sections(connections(), [] { return true; });
  Skinned::apply(&sections, SkinCatalog::system());
  const QString text = shownText(sections);
  EXPECT_TRUE(text.contains("Nothing connected yet."));
  EXPECT_FALSE(text.contains("Antigravity"));
}

}  // namespace
}  // namespace tovik

#include "../Connectors/PeerProcess.h"
#include "../Connectors/Peers.h"

namespace tovik {
namespace {

// The custom sheet's browser sign-in against a real authorization server (oidc-provider) and
// an MCP server that checks its tokens; curl plays the browser.
TEST_F(SectionsTest, TheCustomSheetSignsInThroughTheBrowser) {
  if (!test::peersInstalled()) GTEST_SKIP() << "npm peers missing: run scripts/install-deps";
  test::PeerProcess peers({test::nodePath(), (test::peersFolder() / "auth-peers.mjs").string()}, {"AT_TTL=300"});
  ASSERT_TRUE(peers.value("TOVIK_READY").has_value()) << peers.log();
  const std::string mcp = *peers.value("TOVIK_MCP");
  test::CurlBrowser browser;
  options.signInPort = test::freePort();
  options.openInBrowser = browser.opener();
  Connections& model = connections();

  CustomConnectionSheet sheet(model);
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QTest::keyClicks(named<QLineEdit>(sheet, "Name"), "Auth Peer");
  QTest::keyClicks(named<QLineEdit>(sheet, "Address"), QString::fromStdString(mcp));
  ASSERT_EQ(named<QComboBox>(sheet, "How to sign in")->currentData().toString(), "signIn") << "the first way offered";
  sheet.repaint();  // the typed text drawn on the X server, for the picture
  QApplication::sync();
  screenshot(sheet, "custom-sheet-sign-in");
  sheet.add();
  ASSERT_EQ(model.entries().size(), 1u);
  const std::string id = model.entries()[0].id;

  // The sign-in runs on its own thread and reports back through the event loop: it has
  // ended, well or not, before its outcome is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.signingIn().contains(id); }, 60000)) << peers.log();
  EXPECT_TRUE(model.messages().empty()) << (model.messages().empty() ? "" : model.messages().begin()->second) << "\n"
                                        << peers.log();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.status(id).kind != ConnectionStatus::Kind::connecting; }, 60000));
  ASSERT_EQ(model.status(id).kind, ConnectionStatus::Kind::ready) << ConnectionMessages::line(model.status(id));
  ASSERT_EQ(browser.opened().size(), 1u);
  EXPECT_NE(browser.opened()[0].find("code_challenge_method=S256"), std::string::npos);
  EXPECT_TRUE(model.vault().isSignedIn(id));

  // Signed out: the tokens are gone and the connection asks for a sign-in again.
  // The keyring is reached as an errand, then the connection tries again on the worker.
  model.signOut(id);
  ASSERT_TRUE(untilChanged(model, [&] { return model.status(id).kind == ConnectionStatus::Kind::needsSignIn; }));
  EXPECT_FALSE(model.vault().isSignedIn(id));
}

}  // namespace
}  // namespace tovik
