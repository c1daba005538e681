#pragma once
// AgendaStrip: the chat panel's one-line strip of the day planner. With the meeting watch on
// it shows the day's headline (a click opens the Today view) or, when the calendar can't be
// read, says so; with the watch off it offers to turn meeting alerts on until the offer is
// dismissed. Otherwise it is hidden and takes no space. Colours come from the skin. Main
// thread only.
//
// Use (the chat window):
//   auto* strip = new AgendaStrip(watcher, {[&] { return session.settings(); },
//                                           [&](auto change) { session.updateSettings(change); }}, panel);
//   connect(&session, &Session::settingsChanged, strip, &AgendaStrip::settingsChanged);

#include <functional>

#include <QWidget>

#include "Storage/AppSettings.h"
#include "TovikKit/planner/AgendaWatcher.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace tovik {

class AgendaStrip final : public QWidget {
  Q_OBJECT

 public:
  enum class State { problem, headline, offer, empty };

  // The problem row: what is wrong, and what to do about it here.
  static constexpr const char* kCalendarUnseen =
      "Tovik can't see your calendar. Install or start Evolution Data Server (the desktop's calendar "
      "service), then add your account in your desktop's online accounts with Calendar switched on.";
  // The store came after the program started.
  static constexpr const char* kCalendarAfterStart =
      "Your desktop's calendar service started after Tovik did. Quit and reopen Tovik to see your calendar.";
  // The store is there but could not be read (its service gone or hung), with nothing read before.
  static constexpr const char* kCalendarUnreadable = "Tovik can't read your calendar right now.";
  // After the last headline, while the calendar can't be read.
  static constexpr const char* kHeadlineUnreadable = "can't read the calendar right now";

  // How the strip reads and changes the user's settings (the session's).
  struct Settings {
    std::function<AppSettings()> read;
    std::function<void(const std::function<void(AppSettings&)>&)> update;
  };

  // `watcher` must outlive the strip.
  AgendaStrip(AgendaWatcher& watcher, Settings settings, QWidget* parent = nullptr);

  // Which row shows; the first that applies of problem, headline, offer.
  [[nodiscard]] static State stateFor(bool watchOn, AgendaAccess access, bool hasHeadline, bool offerDismissed);
  [[nodiscard]] State state() const { return m_state; }

 public Q_SLOTS:
  // The settings changed (the session's settingsChanged).
  void settingsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();
  // Fonts and symbols from the skin.
  void restyle();
  QWidget* makeProblemRow();
  QWidget* makeHeadlineRow();
  QWidget* makeOfferRow();

  AgendaWatcher& m_watcher;
  const Settings m_settings;
  AgendaWatcher::Subscription m_subscription;
  State m_state = State::empty;
  QWidget* m_problem;
  QWidget* m_headline;
  QWidget* m_offer;
  QAbstractButton* m_headlineButton = nullptr;
  QLabel* m_headlineText = nullptr;
  QLabel* m_problemText = nullptr;
  QList<QLabel*> m_icons;  // symbol labels, redrawn when the skin changes
};

}  // namespace tovik
