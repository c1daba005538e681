/*
 * Builds the preference controls once and then keeps them in step with the stored settings.
 * Control flows in a circle: a user's action updates the Session, its settingsChanged signal calls
 * refresh(), and refresh() writes the settings back into the widgets. The controls therefore hold
 * no state of their own that matters. Facts from outside the settings, such as calendar access or
 * a Jira connection, come through optional hooks that refresh() asks again each time. The calendar
 * hook can also trigger a refresh by itself.
 */
#include "TovikKit/settings_window/PreferenceSections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "BuiltinTools/PermissionMessages.h"
#include "TovikKit/looks/OrbGeometry.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"
#include "TovikKit/settings_window/DesktopProbes.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/settings_window/VoiceSection.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/looks/Typing.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Serves both as the field's placeholder and as the example in the warning about a bad address, so
// the two agree.
constexpr const char* kExampleSite = "https://yourteam.atlassian.net";
constexpr int kLeads[] = {5, 10, 15, 20, 30};
constexpr const char* kCalendarMissing =
    "Tovik can't find your desktop's calendar. Install or start Evolution Data Server, then quit and reopen Tovik.";

QCheckBox* toggle(const QString& title, QWidget* parent) {
  auto* box = new QCheckBox(title, parent);
  box->setAccessibleName(title);
  return box;
}

QComboBox* picker(const QString& name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  return box;
}


}  // namespace

// The hooks are moved into a const member, so whether a hook is set cannot change after
// construction; the widgets that depend on one are decided here once.
PreferenceSections::PreferenceSections(Session& session, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_session(session), m_hooks(std::move(hooks)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(14);

  auto* spoken = new SettingsSection("Spoken replies", this);
  outer->addWidget(spoken);
  spoken->rows()->addWidget(new SpeakRepliesToggle(m_session, m_hooks.onSpeakRepliesChange, this));

  m_idle = new SettingsSection("When the panel is not being used", this);
  outer->addWidget(m_idle);
  m_neverIdle = toggle("Never turn into the orb by itself", this);
  m_idle->rows()->addWidget(m_neverIdle);
  auto* idleForm = new QFormLayout;
  m_idleAfter = picker("Turn into the orb after", this);
  // Each entry carries its seconds as item data. Storing and finding a choice go through that
  // number, so the wording can change without touching saved settings.
  for (int seconds : IdleClock::kChoices) m_idleAfter->addItem(q(IdleClock::title(seconds)), seconds);
  idleForm->addRow("Turn into the orb after", m_idleAfter);
  m_idle->rows()->addLayout(idleForm);
  m_idle->rows()->addWidget(new Caption(
      "The panel stays while the assistant is thinking, answering or listening, while you are writing a message, "
      "and while the pointer is over it. You can always hide it yourself with the shortcut.",
      CaptionTone::secondary, this));
  // Uses clicked, which Qt emits for the user's action but not for setChecked(). With toggled, the
  // writes in refresh() would be stored again as if the user had made them. The other check boxes
  // here follow the same rule.
  connect(m_neverIdle, &QCheckBox::clicked, this,
          [this](bool on) { m_session.updateSettings(SettingsChanges::neverIdle(on)); });
  // For the same reason activated is used rather than currentIndexChanged, which also fires when
  // refresh() selects an entry.
  connect(m_idleAfter, &QComboBox::activated, this, [this](int index) {
    m_session.updateSettings(
        [seconds = m_idleAfter->itemData(index).toInt()](AppSettings& settings) { settings.idleSeconds = seconds; });
  });

  auto* meetings = new SettingsSection("Meetings and your day", this);
  outer->addWidget(meetings);
  m_watch = toggle("Watch my calendar", this);
  meetings->rows()->addWidget(m_watch);
  meetings->rows()->addWidget(new Caption(
      "A heads-up before each meeting, what is next at the top of the panel, and your day each morning with your "
      "open Jira tickets. Tovik reads your desktop's calendar; it stays on this computer and nothing is sent to a "
      "model unless you ask about it.",
      CaptionTone::secondary, this));
  // Holds everything that makes sense only while the calendar is watched, so refresh() can show or
  // hide it with one call.
  m_meetingRows = new QWidget(this);
  auto* rows = new QVBoxLayout(m_meetingRows);
  rows->setContentsMargins(0, 0, 0, 0);
  // Shown only while the day planner finds no calendar store. Linux asks no permission for
  // calendars, so there is none to give and no pane to send the user to.
  m_denied = new QWidget(m_meetingRows);
  auto* deniedRow = new QHBoxLayout(m_denied);
  deniedRow->setContentsMargins(0, 0, 0, 0);
  // Starts with the general message; refresh() replaces it when a more exact reason is known.
  m_deniedText = new Caption(kCalendarMissing, CaptionTone::warning, m_denied);
  m_deniedText->setAccessibleName(kCalendarMissing);
  deniedRow->addWidget(m_deniedText, 1);
  rows->addWidget(m_denied);
  auto* leadForm = new QFormLayout;
  m_lead = picker("Heads-up before a meeting", m_meetingRows);
  // The minutes are the item data, so picking "15 minutes" stores 15.
  for (int minutes : kLeads) m_lead->addItem(QString("%1 minutes").arg(minutes), minutes);
  leadForm->addRow("Heads-up before a meeting", m_lead);
  rows->addLayout(leadForm);
  m_morning = toggle("Show my day each morning", m_meetingRows);
  rows->addWidget(m_morning);
  auto* buttons = new QHBoxLayout;
  if (m_hooks.showToday) {
    auto* now = new QPushButton("Show My Day Now", m_meetingRows);
    now->setAccessibleName("Show My Day Now");
    connect(now, &QPushButton::clicked, this, [this] { m_hooks.showToday(); });
    buttons->addWidget(now);
  }
  // The desktop's online-accounts settings, where it has them.
  if (DesktopProbes::settingsProgram()) {
    auto* accounts = new QPushButton("Add a Calendar Account…", m_meetingRows);
    accounts->setAccessibleName("Add a Calendar Account…");
    connect(accounts, &QPushButton::clicked, this,
            [] { DesktopProbes::openSettings("online-accounts"); });
    buttons->addWidget(accounts);
  }
  buttons->addStretch(1);
  rows->addLayout(buttons);
  rows->addWidget(new Caption(
      "Meetings from Google, Outlook or other calendars show up once that account is added to your desktop with "
      "Calendars switched on. That is done once, in your desktop's online accounts settings.",
      CaptionTone::secondary, m_meetingRows));
  meetings->rows()->addWidget(m_meetingRows);
  connect(m_watch, &QCheckBox::clicked, this,
          [this](bool on) { m_session.updateSettings([on](AppSettings& settings) { settings.meetingAlerts = on; }); });
  connect(m_lead, &QComboBox::activated, this, [this](int index) {
    m_session.updateSettings(
        [minutes = m_lead->itemData(index).toInt()](AppSettings& settings) { settings.meetingLeadMinutes = minutes; });
  });
  connect(m_morning, &QCheckBox::clicked, this,
          [this](bool on) { m_session.updateSettings([on](AppSettings& settings) { settings.morningBrief = on; }); });

  m_links = new SettingsSection("Links in the conversation", this);
  outer->addWidget(m_links);
  m_jiraRows = new QWidget(this);
  auto* jiraForm = new QFormLayout(m_jiraRows);
  jiraForm->setContentsMargins(0, 0, 0, 0);
  m_jira = new QLineEdit(m_jiraRows);
  m_jira->setAccessibleName("Jira site");
  m_jira->setPlaceholderText(kExampleSite);
  jiraForm->addRow("Jira site", m_jira);
  m_jiraCaption = new Caption({}, CaptionTone::secondary, m_jiraRows);
  jiraForm->addRow(m_jiraCaption);
  m_links->rows()->addWidget(m_jiraRows);
  // The text is stored as it is handed over, with no check here, so a half-typed address is stored
  // too. refresh() judges it and changes the caption below the field.
  Typing::onTyped(m_jira, this, [this](const QString& text) {
    m_session.updateSettings([site = text.toStdString()](AppSettings& settings) { settings.jiraSite = site; });
  });
  m_links->rows()->addWidget(new Caption(
      "Names of files and folders in the conversation are clickable when they exist in one of the assistant's "
      "projects or your home folder. Text opens here in Tovik; anything that could run is only shown in your "
      "file manager.",
      CaptionTone::secondary, this));

  // Set up after the widgets exist, because the callback runs refresh(), which uses them.
  if (m_hooks.watchCalendar) {
    // The callback may outlive this object, so it holds a weak reference to m_alive and does
    // nothing once that is gone. m_alive is declared after m_calendarWatch and so is destroyed
    // before it; a call made while the watch is being released already finds it expired.
    m_calendarWatch = m_hooks.watchCalendar([this, alive = std::weak_ptr<bool>(m_alive)] {
      if (!alive.expired()) refresh();
    });
  }

  connect(&m_session, &Session::settingsChanged, this, &PreferenceSections::refresh);
  // The first fill. It has to come last, since refresh() uses pointers that have no value until
  // the code above sets them.
  refresh();
}

void PreferenceSections::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A Jira connection made since the last showing brings its rows.
  refresh();
}

// Position 1 is right after "Spoken replies", the first item of the outer layout. The cast relies
// on the constructor having installed a QVBoxLayout, and a section added above would shift the
// place.
void PreferenceSections::insertOrbSection(QWidget* orb) {
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, orb);
}

// Copies the settings into the widgets and asks the hooks again. It stores nothing, so it can run
// at any time after construction without starting a loop of changes.
void PreferenceSections::refresh() {
  const AppSettings& settings = m_session.settings();
  m_idle->setEnabled(settings.showOrb);
  // The box states the opposite of the setting: hideWhenIdle false shows it ticked and greys out
  // the delay below, which would have no effect.
  m_neverIdle->setChecked(!settings.hideWhenIdle);
  // findData() gives -1 for a number that is not in the list, which would leave the picker blank,
  // so the stored value first goes through shownIdleSeconds(). The lead time below is handled the
  // same way.
  m_idleAfter->setCurrentIndex(m_idleAfter->findData(SettingsChanges::shownIdleSeconds(static_cast<int>(settings.idleSeconds))));
  m_idleAfter->setEnabled(settings.hideWhenIdle);
  m_watch->setChecked(settings.meetingAlerts);
  m_meetingRows->setVisible(settings.meetingAlerts);
  m_lead->setCurrentIndex(m_lead->findData(SettingsChanges::shownLeadMinutes(static_cast<int>(settings.meetingLeadMinutes))));
  m_morning->setChecked(settings.morningBrief);

  // With no hook there is no day planner to be refused, so the warning stays hidden.
  const bool denied = m_hooks.calendarDenied && m_hooks.calendarDenied();
  if (denied) {
    // A library that would not load is told as it is: installing the service is not the fix.
    const std::string broken = m_hooks.calendarBroken ? m_hooks.calendarBroken() : std::string();
    const QString text = broken.empty() ? QString::fromUtf8(kCalendarMissing)
                                        : QString::fromStdString(PermissionMessages::calendarLibrary(broken));
    // Compared first, so that repeated refreshes do not set the same text and accessible name
    // again.
    if (m_deniedText->text() != text) {
      m_deniedText->setText(text);
      m_deniedText->setAccessibleName(text);
    }
  }
  m_denied->setVisible(denied);
  // The section stays for its file-links caption; only the Jira rows come and go.
  const bool jira = (m_hooks.hasJiraConnection && m_hooks.hasJiraConnection()) || !settings.jiraSite.empty();
  m_jiraRows->setVisible(jira);
  // The field is written only when it differs from the setting. A refresh caused by the user's own
  // typing finds them equal and leaves the field and its cursor alone.
  if (m_jira->text() != q(settings.jiraSite)) Typing::show(m_jira, q(settings.jiraSite));
  // Tries the site on a sample key, and the result picks the caption: an address is shown as the
  // example, no address with an empty site asks for one, and no address with some text gives the
  // warning.
  const auto example = JiraSite::address("TIX-905", settings.jiraSite);
  if (example) {
    m_jiraCaption->setText("Found from your Jira connection, or typed by you. A ticket key like TIX-905 opens " +
                           q(*example) + ".");
    m_jiraCaption->setTone(CaptionTone::secondary);
  } else if (settings.jiraSite.empty()) {
    m_jiraCaption->setText(
        "Tovik looks this up from your Jira connection. If it stays empty, type where your Jira lives and ticket keys "
        "become clickable.");
    m_jiraCaption->setTone(CaptionTone::secondary);
  } else {
    m_jiraCaption->setText(QString("That is not a secure web address. It should look like %1.").arg(kExampleSite));
    m_jiraCaption->setTone(CaptionTone::warning);
  }
}

}  // namespace tovik
