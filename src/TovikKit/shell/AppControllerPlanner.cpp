#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QLocale>
#include <QDir>
#include <QVBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/Migration.h"
#include "TovikKit/shell/ResetSheet.h"
#include "TovikKit/shell/RunningPrograms.h"
#include "TovikKit/shell/WithDeadline.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/ChatVoiceAdapter.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/YourMemoryView.h"
#include "BuiltinTools/LiveCalendar.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/planner/CalendarAgendaSource.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/PlannerExecutors.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/planner/TodayView.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/shell/ScreenLockWatch.h"
#include "AssistantCore/TurnScope.h"
#include "Brains/AgentLocators.h"
#include "Brains/AgentProcess.h"
#include "Brains/AntigravityBrain.h"
#include "Brains/AntigravityHost.h"
#include "Brains/ClaudeCodeBrain.h"
#include "Brains/ClaudeCodeHost.h"
#include "Brains/LocalToolServer.h"
#include "BuiltinTools/DeveloperTools.h"
#include "BuiltinTools/LiveBuiltinTools.h"
#include "BuiltinTools/LiveGit.h"
#include "MemoryDoor/ChatPlace.h"
#include "PackKit/PackLoader.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/projects/DBusNotifications.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/DesktopNotifier.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/HotKeyPreset.h"
#include "TovikKit/shell/OwnerCheck.h"
#include "TovikKit/shell/PrivacySettings.h"
#include "TovikKit/shell/SignInLinks.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/shell/TalkKey.h"
#include "TovikKit/shell/UserHome.h"

// The day planner: meetings, reminders, the brief and the Today view.
namespace tovik {

namespace fs = std::filesystem;

void AppController::buildPlanner() {
  QPointer<AppController> self(this);
  Session* session = m_session.get();
  const Agenda::Format format{session->timeZone(), QLocale::system().name().toStdString()};
  auto source = std::make_shared<CalendarAgendaSource>(sharedCalendarConnection(), format);
  m_agenda = std::make_unique<AgendaWatcher>(
      AgendaWatcher::Options{source, [session] { return session->settings(); }, {}, format, qtExecutors()});
  m_agenda->onAlert = [self](const Agenda::Alert& alert) { if (self) self->meetingIsNear(alert); };
  m_agenda->onBrief = [self](const std::string& brief) { if (self) self->sumUpTheDay(brief); };
  m_agenda->findTickets = [self](std::function<void(AgendaWatcher::Tickets)> reply) {
    if (!self || !self->m_connections || !self->m_connections->canShowTickets()) return reply(std::nullopt);
    // The search holds only the model's shared parts: it may outlive the model at quit.
    (void)self->m_connections->findMyTickets([reply](AgendaWatcher::Tickets found) { reply(std::move(found)); });
  };

  auto center = std::make_shared<ScheduledReminders>(ScheduledReminders::Options{
      AppPaths::home() / "reminders-shown.json", {},
      [self](const std::string& id, const std::string& title, const std::string& body,
             ScheduledReminders::Options::Answered answered) {
        if (!self || !self->m_notifier) return answered(std::unexpected("Notifications are not available on this desktop."));
        // Shown only once the notification server took it.
        self->m_notifier->note(id, title, body, [answered](bool shown) {
          if (shown) return answered({});
          answered(std::unexpected("No notification server answered."));
        });
      }});
  m_reminders = std::make_unique<ReminderKeeper>(ReminderKeeper::Options{center});
  m_reminders->onProblem = [self](const std::optional<std::string>& problem) {
    if (!problem) return;
    log().warn("Reminder: {}", *problem);
    if (!self) return;
    // Said in the panel too: a notification may be what failed.
    if (self->m_session) self->m_session->addNotice(*problem);
    if (self->m_notifier) self->m_notifier->note("tovik-reminder-problem", "Reminders", *problem);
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
    if (m_notifier) m_notifier->requestAuthorization([](bool) {});
    m_agenda->turnOn();
  } else {
    m_agenda->refresh();
  }
}

void AppController::watchReminders() {
  if (!m_reminders || !m_session || !m_session->memories()) return;
  // Once per user: dates named in what was kept before reminders existed.
  const std::string flag = "TovikRemindersLookedThrough-" + AppPaths::user.value_or("");
  if (!m_preferences->value(flag)) {
    (void)m_preferences->set(flag, JSONValue(true));
    // Planning waits for the memory change this makes.
    if (KeptReminders::remindFromWhatWasKept(*m_session) > 0) return;
  }
  m_reminders->keep(KeptReminders::remindersAhead(*m_session));
}

void AppController::meetingIsNear(const Agenda::Alert& alert) {
  m_orb.note = OrbNotices::OrbNote{Agenda::bubble(alert), std::chrono::system_clock::now() + std::chrono::seconds(90)};
  if (QApplication::applicationState() == Qt::ApplicationActive && panelVisible()) return;
  if (m_notifier) m_notifier->note("meeting", Agenda::title(alert), Agenda::body(alert, m_agenda->format()));
}

void AppController::sumUpTheDay(const std::string& brief) {
  const std::string day = Agenda::dayKey(std::chrono::system_clock::now(), m_agenda->format());
  m_session->updateSettings([day](AppSettings& settings) { settings.lastBriefDay = day; });
  if (panelVisible()) return m_agenda->setShowsToday(true);
  m_briefWaiting = true;
  m_orb.note = OrbNotices::OrbNote{"your day", std::chrono::system_clock::now() + std::chrono::seconds(120)};
  if (m_notifier) m_notifier->note("today", "Your day", brief + " Click to see it.");
}

void AppController::showToday() {
  if (!m_agenda || !m_panel) return;
  if (!m_agenda->showsToday()) {
    if (m_todaySheet) m_todaySheet->close();
    return;
  }
  if (m_todaySheet) return m_todaySheet->raise();
  QPointer<AppController> self(this);
  auto* sheet = new QDialog(m_panel);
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
  connect(&session->front(), &ChatRun::isRunningChanged, today, follow);
  connect(sheet, &QDialog::finished, this, [self] {
    if (self && self->m_agenda && self->m_agenda->showsToday()) self->m_agenda->setShowsToday(false);
  });
  Skinned::apply(sheet, Skinned::of(m_panel));
  m_todaySheet = sheet;
  sheet->open();
}

void AppController::openTicket(const std::string& key) {
  if (!m_panel || !m_connections) return;
  if (m_connections->canShowTickets() && m_env.views.showTicket) {
    showPanel();
    return m_env.views.showTicket(*m_connections, key, m_panel);
  }
  // No service to show it in the app: its page on the Jira site, where there is one.
  if (const auto page = JiraSite::address(key, m_connections->jiraSite())) QDesktopServices::openUrl(QUrl(qs(*page)));
}

}  // namespace tovik
