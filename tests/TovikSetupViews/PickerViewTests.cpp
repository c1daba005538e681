// The quick picker's local card on the test desktop against a loopback server speaking
// Ollama's tags and pull endpoints: the download offered, its progress, a failure in the
// middle shown on the card, and a finished download that makes the card ready.

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <atomic>
#include <mutex>
#include <thread>

#include "SessionFixture.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/setup/QuickAIPickerView.h"
#include "ViewsTestSupport.h"
#include "support/TestHTTPServer.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

// A local model server: no model until a pull succeeds; each pull streams its script, and
// holds before the last line until released.
class FakeOllama {
 public:
  std::vector<std::string> script;
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> installed{false};

  std::string url() const { return m_server.url(); }

 private:
  test::TestHTTPServer m_server{[this](const test::HTTPRequest& request, test::HTTPResponder& r) {
    if (request.path == "/api/tags") {
      return r.respondJSON(200, installed ? R"({"models":[{"name":"qwen3:4b"}]})" : R"({"models":[]})");
    }
    if (request.path != "/api/pull") return r.respond(404, "no");
    r.start(200, {{"Content-Type", "application/x-ndjson"}});
    for (size_t i = 0; i < script.size(); ++i) {
      if (i + 1 == script.size()) {
        holding = true;
        while (!release && !r.stopToken().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        holding = false;
      }
      if (!r.write(script[i] + "\n")) return;
    }
    if (script.back().find("success") != std::string::npos) installed = true;
    r.finish();
  }};
};

// Counts the calls posted to objects of the main thread while it lives.
class MetaCalls final : public QObject {
 public:
  MetaCalls() { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return QObject::eventFilter(watched, event);
  }
  int count = 0;
};

class PickerViewTest : public SessionTest {
 protected:
  Session& startLocal(const std::string& address) {
    AppSettings settings;
    settings.backend = "ollama";
    settings.ollamaBaseURL = address;
    store->save(settings);
    return start();
  }
};

TEST_F(PickerViewTest, TheLocalModelDownloadsWithProgressFailsInTheMiddleAndSucceeds) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  FakeOllama ollama;
  Session& s = startLocal(ollama.url());
  std::vector<bool> told;
  QWidget host;
  host.resize(480, 520);
  Skinned::apply(&host, SkinCatalog::skin(s.settings().skin, s.settings().customSkin));
  auto* view = new QuickAIPickerView(s, &host, [&](bool ready) { told.push_back(ready); });
  view->setGeometry(10, 10, 460, 500);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const QString pull = "Download qwen3:4b (about 2.5 GB)";
  ASSERT_TRUE(spinUntil([&] { return findNamed(view, pull) != nullptr; }));
  EXPECT_EQ(told, std::vector<bool>{false});
  saveScreenshot(&host, "20-local-offer");

  // A failure in the middle: the card says why and offers the download again.
  ollama.script = {R"({"status":"pulling manifest"})", R"({"status":"pulling","total":1000,"completed":400})",
                   R"({"error":"disk full"})"};
  findNamed(view, pull)->setFocus();
  press(Qt::Key_Space);
  ASSERT_TRUE(spinUntil([&] { return ollama.holding.load(); }));
  ASSERT_TRUE(spinUntil([&] {
    auto* bar = findNamed<QProgressBar>(view, "Download progress");
    return bar && bar->value() == 400;
  }));
  saveScreenshot(&host, "21-local-downloading");
  ollama.release = true;
  ASSERT_TRUE(spinUntil([&] { return !view->picker().state().problem.empty(); }));
  EXPECT_EQ(view->picker().state().problem, "Ollama could not download the model: disk full.");
  bool shown = false;
  for (QLabel* label : view->findChildren<QLabel*>()) {
    shown = shown || (label->isVisible() && label->text() == "Ollama could not download the model: disk full.");
  }
  EXPECT_TRUE(shown);
  ASSERT_TRUE(spinUntil([&] { return findNamed(view, pull) != nullptr; }));
  saveScreenshot(&host, "22-local-failed");

  // A server that floods progress lines: they are drawn a few at a time, not one by one.
  ollama.release = false;
  ollama.script.clear();
  for (int i = 1; i <= 20'000; ++i) {
    ollama.script.push_back(R"({"status":"pulling","total":20000,"completed":)" + std::to_string(i) + "}");
  }
  ollama.script.push_back(R"({"error":"flooded"})");
  MetaCalls calls;
  findNamed(view, pull)->click();
  ASSERT_TRUE(spinUntil([&] { return ollama.holding.load(); }));
  ASSERT_TRUE(spinUntil([&] {
    auto* bar = findNamed<QProgressBar>(view, "Download progress");
    return bar && bar->value() == 1000;
  }));
  EXPECT_LT(calls.count, 2'000) << "each progress line was handed to the window on its own";
  ollama.release = true;
  ASSERT_TRUE(spinUntil([&] { return findNamed(view, pull) != nullptr; }));

  // A whole download: the card turns ready with the model.
  ollama.release = false;
  ollama.script = {R"({"status":"pulling","total":1000,"completed":1000})", R"({"status":"success"})"};
  findNamed(view, pull)->click();
  ASSERT_TRUE(spinUntil([&] { return ollama.holding.load(); }));
  ollama.release = true;
  ASSERT_TRUE(spinUntil([&] { return view->picker().state().ready; }));
  EXPECT_EQ(s.settings().model, "qwen3:4b");
  EXPECT_EQ(view->picker().state().problem, "");
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  saveScreenshot(&host, "23-local-ready");
}

TEST_F(PickerViewTest, AKeyTheKeyringRefusesStaysOnTheCard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  QWidget host;
  host.resize(480, 520);
  Skinned::apply(&host, SkinCatalog::skin(s.settings().skin, s.settings().customSkin));
  auto* view = new QuickAIPickerView(s, &host);
  view->setGeometry(10, 10, 460, 500);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  secrets->failWrites = true;
  auto* field = findNamed<QLineEdit>(view, "API key");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  const std::string key = "sk-ant-" + std::string(50, 'k');
  type(QString::fromStdString(key));
  press(Qt::Key_Return);
  // The keyring answers off the main thread; the card says so once it has.
  EXPECT_TRUE(spinUntil([&] { return view->picker().state().problem == QuickAIPicker::keyNotStored; }))
      << view->picker().state().problem;
  EXPECT_EQ(field->text().toStdString(), key);
  EXPECT_TRUE(s.storedKeys().empty());
  saveScreenshot(&host, "24-key-not-stored");
}

// The words of a visible label with exactly that text, or none.
QLabel* shownLabel(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return label;
  }
  return nullptr;
}

// An Ollama that hangs, then fails, then works: the card says it is there but does not answer,
// never offers to install it, and "Try Again" looks again at once, the keyboard staying on the
// card.
TEST_F(PickerViewTest, AnOllamaThatDoesNotAnswerIsToldAndTriedAgain) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  enum class Mode { hung, failing, working };
  std::atomic<Mode> mode = Mode::hung;
  test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& r) {
    if (mode == Mode::hung) {
      while (!r.stopToken().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    if (mode == Mode::failing) return r.respondJSON(500, R"({"error":"llama runner process has terminated"})");
    r.respondJSON(200, R"({"models":[]})");
  });
  Session& s = startLocal(server.url());
  QWidget host;
  host.resize(480, 520);
  Skinned::apply(&host, SkinCatalog::skin(s.settings().skin, s.settings().customSkin));
  auto* view = new QuickAIPickerView(s, &host);
  view->setGeometry(10, 10, 460, 500);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const QString looking = QString::fromUtf8("Looking for Ollama on this computer\u2026");
  const QString hung = "Ollama is there but does not answer. Restart it, then try again.";
  EXPECT_NE(shownLabel(view, looking), nullptr);
  ASSERT_TRUE(spinUntil([&] { return shownLabel(view, hung) != nullptr; }));
  EXPECT_EQ(findNamed(view, "Download Ollama"), nullptr);
  EXPECT_EQ(shownLabel(view, looking), nullptr);
  saveScreenshot(&host, "26-local-no-answer");

  mode = Mode::failing;
  QAbstractButton* again = findNamed(view, "Try Again");
  ASSERT_NE(again, nullptr);
  again->setFocus();
  ASSERT_EQ(focused(), again);
  // Looked at before the new answer can come in.
  QTest::keyClick(again, Qt::Key_Space);
  EXPECT_NE(shownLabel(view, looking), nullptr);
  EXPECT_EQ(findNamed(view, "Try Again"), nullptr);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "On this computer");
  const QString strange = QString::fromStdString("Something answers at " + server.url().substr(7) +
                                                 ", but not as Ollama does. Restart Ollama, then try again.");
  ASSERT_TRUE(spinUntil([&] { return shownLabel(view, strange) != nullptr; }));
  EXPECT_EQ(findNamed(view, "Download Ollama"), nullptr);
  saveScreenshot(&host, "27-local-not-ollama");

  mode = Mode::working;
  ASSERT_NE(findNamed(view, "Try Again"), nullptr);
  findNamed(view, "Try Again")->click();
  ASSERT_TRUE(spinUntil([&] { return findNamed(view, "Download qwen3:4b (about 2.5 GB)") != nullptr; }));
  EXPECT_EQ(shownLabel(view, strange), nullptr);
}

// To a screen reader the three cards are one group of choices, each a radio button that says
// whether it is the chosen one; choosing another moves the mark.
TEST_F(PickerViewTest, TheThreeCardsAreAGroupOfChoices) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  QWidget host;
  host.resize(480, 520);
  Skinned::apply(&host, SkinCatalog::skin(s.settings().skin, s.settings().customSkin));
  auto* view = new QuickAIPickerView(s, &host);
  view->setGeometry(10, 10, 460, 500);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  const auto choices = [&] {
    std::vector<QAccessibleInterface*> found;
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
      if (face && face->role() == QAccessible::RadioButton) found.push_back(face);
    }
    return found;
  };
  const auto checked = [&] {
    QStringList names;
    for (QAccessibleInterface* choice : choices()) {
      if (choice->state().checked) names << choice->text(QAccessible::Name);
    }
    return names;
  };
  ASSERT_EQ(choices().size(), 3u);
  for (QAccessibleInterface* choice : choices()) EXPECT_TRUE(choice->state().checkable);
  const QStringList first = checked();
  EXPECT_EQ(first.size(), 1);
  // No text mark stands beside them for a reader to stumble over.
  for (QLabel* label : view->findChildren<QLabel*>()) {
    EXPECT_NE(label->text(), QString::fromUtf8("\u25CB"));
    EXPECT_NE(label->text(), QString::fromUtf8("\u25C9"));
  }
  for (QAccessibleInterface* choice : choices()) {
    if (choice->state().checked) continue;
    choice->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    break;
  }
  ASSERT_EQ(checked().size(), 1);
  EXPECT_NE(checked(), first);
  saveScreenshot(&host, "25-picker-choices");
}

}  // namespace
}  // namespace tovik::testing
