#pragma once
// MeetingBanner: the chat panel's banner for the meeting alert the agenda watcher holds: which
// meeting, when and where, a "Join" button when the meeting has a video address and a
// "Dismiss" button. It shows itself while the watcher holds an alert and hides (taking no
// space) otherwise. Colours come from the skin. Main thread only.
//
// Use (the chat window): layout->addWidget(new MeetingBanner(watcher, panel));

#include <functional>

#include <QUrl>
#include <QWidget>

#include "TovikKit/planner/AgendaWatcher.h"

class QLabel;
class QPushButton;

namespace tovik {

class MeetingBanner final : public QWidget {
  Q_OBJECT

 public:
  // `watcher` must outlive the banner.
  explicit MeetingBanner(AgendaWatcher& watcher, QWidget* parent = nullptr);

  // Opens an address; the desktop's default handler unless replaced (tests).
  std::function<void(const QUrl&)> openAddress;

  // The address "Join" opens; empty without one.
  [[nodiscard]] QUrl joinAddress() const { return m_join; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void showAlert();

  AgendaWatcher& m_watcher;
  AgendaWatcher::Subscription m_subscription;
  QLabel* m_bell;
  QLabel* m_title;
  QLabel* m_body;
  QPushButton* m_joinButton;
  QPushButton* m_dismissButton;
  QUrl m_join;
  // The details of the meeting last said to a screen reader.
  QString m_said;
};

}  // namespace tovik
