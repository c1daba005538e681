#pragma once
// TodayView: the day planner's sheet over the chat panel (560 by 520): "Your day" with the
// date, the plan and "Done" buttons, the morning-brief summary, today's meetings and, when an
// issue tracker can be searched, the user's open tickets in work order. Every list and text
// comes from the agenda watcher; colours, fill and radius from the skin. When it comes on
// screen it starts a ticket search (one at a time). Main thread only.
//
// Use (the chat window, while watcher.showsToday()):
//   auto* today = new TodayView(watcher, {name, canAsk, openTicket, plan, close}, panel);

#include <functional>
#include <map>
#include <string>

#include <QUrl>
#include <QWidget>

#include "TovikKit/planner/AgendaWatcher.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class TodayView final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    std::string assistantName;                          // the active assistant's display name
    bool canAsk = true;                                 // the plan button is disabled when false
    std::function<void(const std::string&)> openTicket; // a ticket row was clicked: its key
    std::function<void()> plan;                         // the plan button
    std::function<void()> close;                        // "Done" (or Return)
  };

  // `watcher` must outlive the view.
  TodayView(AgendaWatcher& watcher, Options options, QWidget* parent = nullptr);

  // Opens an address (a meeting's "Join"); the desktop's default handler unless replaced.
  std::function<void(const QUrl&)> openAddress;

  // The plan button's enabled state follows this.
  void setCanAsk(bool canAsk);

  // What the view says to a screen reader: the summary, then each meeting's title and times.
  // It is also the description of "Done", which has the keyboard as the sheet opens.
  [[nodiscard]] QString spoken() const;

  // Rows built of each list; the rest are told by "and N more". A row is a few widgets laid
  // out on the main thread: a day of hundreds of events must not hold the window.
  static constexpr size_t kRowsShown = 20;

  // The radius of the section boxes for a skin radius: limited to 2 to 10.
  [[nodiscard]] static double boxRadius(double skinRadius);
  // "High · In Progress": the non-empty ones of priority and status.
  [[nodiscard]] static std::string ticketMeta(const TicketCard& ticket);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void rebuildMeetings(bool force);
  void rebuildTickets();
  void restyle();
  void keepSpoken();
  QWidget* section(const QString& title, QVBoxLayout*& content, const QString& accessibleName);
  QWidget* meetingRow(const AgendaEvent& event, bool over);
  QWidget* ticketRow(const TicketCard& ticket, bool first);

  AgendaWatcher& m_watcher;
  Options m_options;
  AgendaWatcher::Subscription m_subscription;
  QLabel* m_date;
  QLabel* m_summary;
  QPushButton* m_planButton;
  QPushButton* m_doneButton;
  QVBoxLayout* m_meetings = nullptr;
  QVBoxLayout* m_tickets = nullptr;
  QWidget* m_ticketsSection = nullptr;
  // What the meeting rows show now (ids, ended, join), so a beat redraws only on a change.
  std::string m_meetingsShown;
  // The meeting rows built, by what each shows: a row whose event is unchanged is kept.
  std::map<std::string, QWidget*> m_meetingRows;
};

}  // namespace tovik
