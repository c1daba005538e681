#pragma once
// QuickAIPickerView: the quick back-end picker's view over QuickAIPicker: one card per easy
// back end; the chosen card unfolds the steps still missing (a key, or Ollama and its model)
// or says it is ready. It watches the clipboard for a key after "Get My Key", asks the local
// server again every two seconds until it answers with a model (and at once on "Try Again"
// when something there does not answer as Ollama does), and runs the local model's
// download off the main thread (stopped when the view goes).
//
// Main thread only. The Session must outlive the view.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "TovikKit/setup/QuickAIPicker.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tovik {

class KeyClipboardWatch;

class SetupCard;

class QuickAIPickerView : public QWidget {
  Q_OBJECT

 public:
  // `onReady` hears the picker's readiness (false when first shown, then each change).
  QuickAIPickerView(Session& session, QWidget* parent = nullptr, std::function<void(bool)> onReady = {});
  ~QuickAIPickerView() override;

  QuickAIPicker& picker() { return *m_picker; }
  // Opens an outside page; the default asks the desktop's browser. Tests replace it.
  std::function<void(const std::string& url)> openPage;
  // Starts the local model's download (the "Download qwen3:4b" button).
  void download();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Card;
  void refresh();
  void look();
  void watchClipboard();

  Session& m_session;
  std::unique_ptr<QuickAIPicker> m_picker;
  std::vector<std::unique_ptr<Card>> m_cards;
  QTimer m_tick;      // follows the picker's state and the chosen card
  QTimer m_again;     // the local card asks again
  std::optional<QuickAI> m_looked;
  QuickAIPicker::State m_shown;
  bool m_firstShown = false;
  int m_round = 0;           // counts "Try Again": a look of an earlier round asks no more
  QString m_troubleSaid;     // the local card's trouble as last shown, to say a new one once
  KeyClipboardWatch* m_clipboardWatch = nullptr;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik
