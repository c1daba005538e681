#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLocale>
#include <QVBoxLayout>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "AssistantCore/Log.h"
#include "BuiltinTools/LiveCalendar.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/planner/CalendarAgendaSource.h"
#include "TovikKit/planner/PlannerExecutors.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "Platform/SystemZone.h"
#include "TovikKit/planner/TodayView.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/looks/Sheet.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ChangeNotifier.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/ChatPanelWindow.h"

// The day planner: meetings, reminders, the brief and the Today view.
namespace tovik {

namespace fs = std::filesystem;

void AppController::buildPlanner() {
  QPointer<AppController> self(this);
  Session* session = m_session.get();
  // The agenda follows the system's zone while the program runs.
  std::shared_ptr<platform::SystemZone> zone = m_zone;
  auto zoneNow = [zone] { return zone->current(); };
  const Agenda::Format format{zone->current(), QLocale::system().name().toStdString()};
  auto source = std::make_shared<CalendarAgendaSource>(sharedCalendarConnection(), format, zoneNow);
  AgendaWatcher::Options options{source, [session] { return session->settings(); }, {}, format, qtExecutors()};
  options.zone = zoneNow;
  m_agenda = std::make_unique<AgendaWatcher>(std::move(options));
  m_agenda->onAlert = [self](const Agenda::Alert& alert) { if (self) self->meetingIsNear(alert); };
  m_agenda->onBrief = [self](const std::string& brief) { if (self) self->sumUpTheDay(brief); };
  m_agenda->findTickets = [self](std::function<void(AgendaWatcher::Tickets)> reply) {
    if (!self || !self->m_connections || !self->m_connections->canShowTickets()) return reply(std::nullopt);
    // The search holds only the model's shared parts: it may outlive the model at quit.
    (void)self->m_connections->findMyTickets([reply](AgendaWatcher::Tickets found) { reply(std::move(found)); });
  };

  auto center = std::make_shared<ScheduledReminders>(ScheduledReminders::Options{
      AppPaths::remindersShown(), {},
      [self](const std::string& id, const std::string& title, const std::string& body,
             ScheduledReminders::Options::Answered answered) {
        if (!self || !self->m_changeNotifier) {
          return answered(std::unexpected("Notifications are not available on this desktop."));
        }
        // Shown only once the notification server took it.
        self->m_changeNotifier->note(id, title, body, [answered](bool shown) {
          if (shown) return answered({});
          answered(std::unexpected("No notification server answered."));
        });
      },
      [self](bool refused) {
        if (self && self->m_session) self->m_session->tellRefused(std::string(kRemindersSave), refused);
      }});
  m_reminderCenter = center;
  m_remindersMissedSince = center->previousRun();
  m_reminders = std::make_unique<ReminderKeeper>(ReminderKeeper::Options{center, {}, 50, m_remindersMissedSince});
  m_reminders->readAgain = [self] {
    if (self && self->m_remindersAhead) self->m_remindersAhead->read();
  };
  m_reminders->onProblem = [self](const std::optional<std::string>& problem) {
    if (!problem) return;
    // The sentence holds the note's first line; the log goes to the system's.
    log().warn("A reminder could not be set or shown");
    if (!self) return;
    // Said in the panel too: a notification may be what failed.
    if (self->m_session) self->m_session->addNotice(*problem);
    if (self->m_changeNotifier) self->m_changeNotifier->note("tovik-reminder-problem", "Reminders", *problem);
  };
  connect(session, &Session::memoryRevisionChanged, this, [self] { if (self) self->watchReminders(); });
  connect(session, &Session::settingsChanged, this, [self] { if (self) self->watchMeetings(); });
  m_meetingAlertsWere = !session->settings().meetingAlerts;
  watchMeetings();
  watchReminders();
}

void AppController::watchMeetings() {
  if (!m_agenda || !m_session) return;
  const bool on = m_session->settings().meetingAlerts;
  if (on == m_meetingAlertsWere) return;
  m_meetingAlertsWere = on;
  if (on) {
    if (m_changeNotifier) m_changeNotifier->requestPermission();
    m_agenda->turnOn();
  } else {
    m_agenda->refresh();
  }
}

void AppController::watchReminders() {
  if (!m_reminders || !m_session || !m_session->memories()) return;
  if (!m_remindersAhead) {
    // The plan never holds more than the keeper's limit: the soonest of those are all it needs.
    QPointer<AppController> self(this);
    m_remindersAhead = std::make_unique<RemindersAhead>(
        *m_session, [self](std::function<void(std::stop_token)> work) { if (self) self->m_background.run(std::move(work)); },
        static_cast<int64_t>(ReminderKeeper::Options{}.limit), [self](std::vector<MemoryItem> ahead) {
          if (self && self->m_reminders) self->m_reminders->keep(ahead);
        });
    // The first read also lists what fell due while the app was not running.
    if (m_remindersMissedSince) m_remindersAhead->readFrom(*m_remindersMissedSince);
  }
  // Once per user: dates named in what was kept before reminders existed, looked for off the
  // main thread before the first plan. Marked done only once it went through, so a quit in
  // the middle looks again at the next start.
  const std::string flag = "TovikRemindersLookedThrough-" + AppPaths::user.value_or("");
  const bool lookThrough = !m_preferences->value(flag) && !m_lookingThrough;
  if (lookThrough) {
    m_lookingThrough = true;
    QPointer<AppController> self(this);
    m_remindersAhead->onLookedThrough = [self, flag] {
      if (!self) return;
      self->m_lookingThrough = false;
      self->keepPreference(flag.c_str(), JSONValue(true));
    };
  }
  m_remindersAhead->read(lookThrough);
}

void AppController::meetingIsNear(const Agenda::Alert& alert) {
  m_orb.note = OrbNotices::OrbNote{Agenda::bubble(alert), std::chrono::system_clock::now() + std::chrono::seconds(90)};
  if (QApplication::applicationState() == Qt::ApplicationActive && panelVisible()) return;
  if (m_changeNotifier) {
    m_changeNotifier->note("meeting", Agenda::title(alert), Agenda::body(alert, m_agenda->format()));
  }
}

void AppController::sumUpTheDay(const std::string& brief) {
  const std::string day = Agenda::dayKey(std::chrono::system_clock::now(), m_agenda->format());
  m_session->updateSettings([day](AppSettings& settings) { settings.lastBriefDay = day; });
  if (panelVisible()) {
    // Over a panel the user may be typing into: the keys stay there.
    m_todayQuietly = true;
    m_agenda->setShowsToday(true);
    m_todayQuietly = false;
    return;
  }
  m_briefWaiting = true;
  m_orb.note = OrbNotices::OrbNote{"your day", std::chrono::system_clock::now() + std::chrono::seconds(120)};
  if (m_changeNotifier) m_changeNotifier->note("today", "Your day", brief + " Click to see it.");
}

void AppController::showToday() {
  if (!m_agenda || !m_panel) return;
  if (!m_agenda->showsToday()) {
    if (m_todaySheet) m_todaySheet->close();
    return;
  }
  if (m_todaySheet) {
    // Asked for again (the strip, the notification): the keyboard goes in, unless only the
    // brief came again.
    if (auto* open = qobject_cast<Sheet*>(m_todaySheet.data()); open && !m_todayQuietly) return open->takeKeyboard();
    return m_todaySheet->raise();
  }
  QPointer<AppController> self(this);
  auto* sheet = new Sheet(m_panel);
  // The skin in force is the chat view's, not the panel window's (which holds none).
  Skinned::apply(sheet, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle("Today");
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  TodayView::Options options;
  Session* session = m_session.get();
  auto canAsk = [session] {
    return !session->isRunning(session->settings().activeSessionID) && !session->needsSetup();
  };
  options.assistantName = AssistantProfile::cleanName(m_session->settings().activeAssistant().name);
  options.canAsk = canAsk();
  options.close = [self] { if (self && self->m_agenda) self->m_agenda->setShowsToday(false); };
  options.plan = [self] {
    if (!self || !self->m_session) return;
    self->m_agenda->setShowsToday(false);
    if (self->m_terminals) self->m_terminals->setShown(std::nullopt);
    (void)self->m_session->send(std::string(Agenda::planRequest), false);
  };
  options.openTicket = [self](const std::string& key) {
    if (!self || !self->m_agenda) return;
    self->m_agenda->setShowsToday(false);
    // The sheet goes first; the ticket's comes after it has.
    QTimer::singleShot(350, self, [self, key] { if (self) self->openTicket(key); });
  };
  auto* today = new TodayView(*m_agenda, std::move(options), sheet);
  column->addWidget(today);
  QPointer<TodayView> held(today);
  auto follow = [held, canAsk] { if (held) held->setCanAsk(canAsk()); };
  connect(session, &Session::settingsChanged, today, follow);
  // The chat in front is made anew when the memory opens or closes: the button follows the new one.
  auto running = std::make_shared<QMetaObject::Connection>();
  auto followFront = [session, today, follow, running] {
    QObject::disconnect(*running);
    *running = connect(&session->front(), &ChatRun::isRunningChanged, today, follow);
    follow();
  };
  connect(session, &Session::memoryRevisionChanged, today, followFront);
  followFront();
  connect(sheet, &QDialog::finished, this, [self] {
    if (self && self->m_agenda && self->m_agenda->showsToday()) self->m_agenda->setShowsToday(false);
  });
  m_todaySheet = sheet;
  if (m_todayQuietly) {
    // Not modal, and not given the keyboard: what is typed into the panel goes on there. Its
    // words are said, with the key that reaches it.
    sheet->showQuietly(today->spoken());
    return;
  }
  sheet->open();
}

void AppController::openTicket(const std::string& key) {
  if (!m_panel || !m_connections) return;
  if (m_connections->canShowTickets() && m_env.views.showTicket) {
    showPanel();
    // Over the chat view, which holds the skin in force (the panel window holds none).
    return m_env.views.showTicket(*m_connections, key, m_chatView ? m_chatView.data() : m_panel->content());
  }
  // No service to show it in the app: its page on the Jira site, where there is one.
  if (const auto page = JiraSite::address(key, m_connections->jiraSite())) QDesktopServices::openUrl(QUrl(qs(*page)));
}

}  // namespace tovik
