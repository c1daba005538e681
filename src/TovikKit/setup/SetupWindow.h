#pragma once
// SetupWindow: the setup journey's view over SetupJourney: the progress capsules, the
// talking guide, the current step's page and the button bar, drawn in the skin of the
// settings. 560 by 560 (shorter on a short screen), every control reachable by keyboard: Tab moves through a page,
// Return is "Continue" (and submits the name), Escape is "Cancel" where there is one.
//
// The shell makes it for the first run ("Welcome to Tovik") and for a new assistant ("New
// Assistant"); the settings window can show it as a sheet (a parent and window modality)
// for a new assistant or an edit. `finish` closes it; the window deletes nothing itself.
//
// Main thread only. The Session must outlive the window.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TovikKit/setup/SetupJourney.h"

class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class SetupGuide;
class StepCapsules;

class SetupWindow : public QDialog {
  Q_OBJECT

 public:
  // What the talk step shows of this computer: Linux asks no permission for either, so each
  // row says whether the part is there.
  struct TalkStates {
    bool microphone = false;  // an input device
    bool recognizer = false;  // the built-in speech recognizer and its model
  };
  // One download as the natural-voice row shows it.
  struct DownloadState {
    std::optional<double> progress;  // 0...1 while it runs
    bool failed = false;             // the last download failed
    bool downloaded = false;
  };
  struct NaturalVoice {
    std::function<DownloadState()> state;
    std::function<void()> start;
    // Calls the function whenever the download's state changed, while `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> watch;
    std::string size;  // "about 130 MB"
  };

  struct Options {
    SetupMode mode;
    // The account-memory sheet recovered an assistant: the first run skips the own steps.
    bool recovered = false;
    // Ends the journey; the opener closes (or deletes) the window.
    std::function<void()> finish;
    // Reads this computer's voice parts for the talk step's rows. It may block for seconds, so
    // it runs off the main thread and must touch only what it holds. Optional: unset, both
    // rows read as missing (tests and a program without a desktop).
    std::function<TalkStates()> readTalk;
    // The natural voice's download for the talk step's row. Optional: without the voice's
    // helper program there is nothing to download, and the row is left out.
    std::optional<NaturalVoice> naturalVoice;
  };

  SetupWindow(Session& session, Options options, QWidget* parent = nullptr);
  ~SetupWindow() override;

  SetupJourney& journey() { return *m_journey; }
  SetupGuide* guide() const { return m_guide; }
  // The page of the current step.
  QWidget* page() const { return m_page; }

  // Escape: "Cancel" in the modes that have it; nothing on the first run.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showStep();
  void refreshFrame();
  void advance();
  QWidget* buildPage(SetupJourney::Step step);
  QWidget* welcomePage();
  QWidget* namePage();
  QWidget* lookPage();
  QWidget* rolePage();
  struct TickItem {
    std::string name, detail, key;
  };
  // A page of tick cards (projects, connections) over the journey's set of ticked keys.
  QWidget* tickPage(const QString& title, const QString& detail, const std::vector<TickItem>& items,
                    std::set<std::string>& ticked, const QString& none);
  QWidget* projectsPage();
  QWidget* connectionsPage();
  QWidget* modelPage();
  QWidget* talkPage();
  // Reads the talk states off the main thread; the talk page is drawn again with them.
  void readTalkStates();
  QWidget* readyPage();

  Session& m_session;
  std::unique_ptr<SetupJourney> m_journey;
  StepCapsules* m_capsules = nullptr;
  SetupGuide* m_guide = nullptr;
  QVBoxLayout* m_pageHolder = nullptr;
  QWidget* m_page = nullptr;
  // The control that had the keyboard on the page last left, kept hidden until the next page
  // change: a screen reader still holding it as the focus when the new page's control takes the
  // keyboard says nothing at all if it has gone.
  QPointer<QWidget> m_leftFocus;
  // What the step shown asks, said as the name of its page; none for the window's first step.
  QString m_stepWords;
  QPushButton* m_back = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_skip = nullptr;
  QPushButton* m_continue = nullptr;
  bool m_finishing = false;
  // Shorter than its 560 for want of screen: the page scrolls above the button bar.
  bool m_short = false;
  // The step last shown; a step that replaces it is said to screen readers.
  std::optional<SetupJourney::Step> m_shownStep;
  std::function<TalkStates()> m_readTalk;
  std::optional<NaturalVoice> m_naturalVoice;
  std::optional<TalkStates> m_talk;  // the last read; none until one is in
  // "Allow" was pressed and the read it started is in: the rows still missing say why.
  bool m_talkRechecked = false;
  bool m_talkRecheckAsked = false;
  bool m_readingTalk = false;
};

}  // namespace tovik
