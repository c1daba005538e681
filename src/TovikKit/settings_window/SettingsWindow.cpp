/*
 * Builds the settings window, fills its panes on demand and keeps both in step with the session.
 * Control meets in choose: a tab click, openAt and a rebuilt tab strip go through it, and it takes
 * the page from pageFor, which calls buildPane on the first visit and hands out the stored page
 * afterwards. The session's signals lead back to restyle, rebuildTabs and showUnsaved. Slot hosts
 * are made before any pane, so the shell can fill a slot whose pane has not been opened yet. The
 * tab strip is replaced when the list of shown panes changes, while the pages stay.
 */
#include "TovikKit/settings_window/SettingsWindow.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Accounts/Account.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/ScreenFit.h"
#include "TovikKit/looks/SkinTabStrip.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/settings_window/AssistantSections.h"
#include "TovikKit/sections/BackendSection.h"
#include "TovikKit/settings_window/ColourAndOrbSections.h"
#include "TovikKit/settings_window/GeneralSections.h"
#include "TovikKit/settings_window/LookSection.h"
#include "TovikKit/settings_window/DesktopProbes.h"
#include "TovikKit/settings_window/PermissionsSection.h"
#include "TovikKit/settings_window/PreferenceSections.h"
#include "TovikKit/settings_window/ProjectsSection.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/settings_window/ToolsSection.h"
#include "TovikKit/settings_window/VoiceSection.h"

namespace tovik {

namespace {

// Converts by length, so the view needs no terminating zero.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The pane icons bundled with the window answer where the icon theme has none.
void addIconFallback() {
  static const QString kIcons = ":/tovik/settings-icons";
  QStringList paths = QIcon::fallbackSearchPaths();
  // The search paths belong to the whole application, so a second window would otherwise add the
  // same path again.
  if (paths.contains(kIcons)) return;
  paths << kIcons;
  QIcon::setFallbackSearchPaths(paths);
}

}  // namespace

// The order matters: rebuildTabs ends in choose, which needs m_stack, m_empty and the hosts in
// m_slots, so the calls that draw come last. Qt::Window makes this a window of its own even when
// it has a parent.
SettingsWindow::SettingsWindow(Session& session, Inputs inputs, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_inputs(std::move(inputs)) {
  addIconFallback();
  setWindowTitle("Tovik Settings");
  setAccessibleName("Tovik Settings");
  // Shorter on a short screen: the panes scroll.
  ScreenFit::fix(this, QSize(651, 560));
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_tabHost = new QWidget(this);
  auto* tabLayout = new QHBoxLayout(m_tabHost);
  tabLayout->setContentsMargins(8, 6, 8, 6);
  column->addWidget(m_tabHost);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setAccessibleName("Divider");
  column->addWidget(divider);
  // Where the user is changing settings: the panel behind may be hidden or covered.
  m_unsaved = new QLabel(q(Notices::settingsNotSaved().text), this);
  m_unsaved->setWordWrap(true);
  m_unsaved->setContentsMargins(16, 8, 16, 8);
  m_unsaved->setAccessibleName(m_unsaved->text());
  // The state at the start is shown without an announcement; showUnsaved speaks only when the line
  // comes up later.
  m_unsaved->setVisible(m_session.settingsUnsaved());
  column->addWidget(m_unsaved);
  m_stack = new QStackedWidget(this);
  column->addWidget(m_stack, 1);
  // The page for a chosen pane that has no content to show, such as one whose tab has gone.
  m_empty = new QWidget(m_stack);
  m_stack->addWidget(m_empty);

  // The hosts exist from the start, so setSection works for any slot at once. They stay hidden
  // children of the window until buildPane moves them into a pane, since without a layout they
  // would lie over the other widgets.
  const std::pair<Slot, const char*> hosts[] = {{Slot::quickPicker, "AI: the easy way"},
                                                {Slot::voice, "Voice"},
                                                {Slot::connections, "Connections"},
                                                {Slot::memory, "Memory"},
                                                {Slot::account, "Account"}};
  for (const auto& [slot, name] : hosts) {
    auto* host = new SectionSlot(name, this);
    host->hide();
    m_slots[slot] = host;
  }

  // This runs after any settings change, however small; rebuildTabs returns early when the tab
  // list is the same, so the usual cost is the restyling.
  connect(&m_session, &Session::settingsChanged, this, [this] {
    restyle();
    rebuildTabs();
  });
  connect(&m_session, &Session::accountSet, this, &SettingsWindow::rebuildTabs);
  connect(&m_session, &Session::settingsSavingChanged, this, &SettingsWindow::showUnsaved);
  // Back from the desktop's settings: rows showing system state read it again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) readSystemStateAgain();
  });
  // Typed fields are written after a pause in typing; leaving one writes it at once, so a
  // window closed or a program quit right after never loses what was typed.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
    // The old widget is null when focus had been outside the application, and the signal covers
    // the whole application, so fields of other windows are passed over here.
    if (!old || !isAncestorOf(old)) return;
    if (!qobject_cast<QLineEdit*>(old) && !qobject_cast<QPlainTextEdit*>(old)) return;
    // After the field has taken its focus-out, which may hand on a last change.
    QMetaObject::invokeMethod(this, [this] { m_session.writeSettingsNow(); }, Qt::QueuedConnection);
  });
  restyle();
  rebuildTabs();
  choose(SettingsPane::general);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::showUnsaved() {
  const bool unsaved = m_session.settingsUnsaved();
  // isHidden tells whether the label itself was hidden, while isVisible would also be false
  // whenever the window is closed. With settings still unsaved and the label already up, both
  // sides are true and nothing is announced twice.
  if (unsaved == !m_unsaved->isHidden()) return;
  m_unsaved->setVisible(unsaved);
  // Said as it comes; the tries after it that fail too leave it as it is, unsaid.
  if (unsaved) Announcer::say(m_unsaved, m_unsaved->text());
}

// The panes that show system state connect to this signal as buildPane makes them, so a pane that
// has not been opened costs nothing here.
void SettingsWindow::readSystemStateAgain() {
  ++m_permissionRefresh;
  emit permissionRefreshChanged();
}

// The tabs are worked out first, so the pane is chosen against the present account state. Showing
// a window that is already open does not bring it forward, hence the raise and the activation.
void SettingsWindow::openAt(SettingsPane pane) {
  refreshPanes();
  choose(pane);
  show();
  raise();
  activateWindow();
}

// m_inputs is const, so within one window only the two values taken from the session's account can
// change. The account may be null, which reads as not signed in.
PaneConditions SettingsWindow::conditions() const {
  const auto& account = m_session.account();
  return {.hasConnections = m_inputs.hasConnections,
          .sessionHasAccount = account != nullptr,
          .signedIn = account && account->isSignedIn(),
          .hasAccountInput = m_inputs.account != nullptr};
}

void SettingsWindow::refreshPanes() { rebuildTabs(); }

void SettingsWindow::rebuildTabs() {
  const auto shown = SettingsPanes::shown(conditions());
  // Besides saving work, this keeps the scroll position: choose moves the page to its top, so
  // without the early return a checkbox flipped halfway down a pane would throw the user back to
  // the start.
  if (m_tabs && shown == m_shownTabs) return;
  m_shownTabs = shown;
  std::vector<SkinTabStrip::Tab> tabs;
  for (const PaneTab& tab : shown) tabs.push_back({q(SettingsPanes::id(tab.pane)), q(tab.title), q(tab.symbol)});
  // Deleting the strip also takes it out of the layout and drops its connection. On the first call
  // the pointer is null, which delete accepts.
  delete m_tabs;
  m_tabs = new SkinTabStrip(std::move(tabs), m_tabHost);
  m_tabs->setAccessibleName("Settings panes");
  m_tabHost->layout()->addWidget(m_tabs);
  // The selection is set before the signal is connected, so it cannot lead back into choose.
  m_tabs->setSelection(q(SettingsPanes::id(m_pane)));
  connect(m_tabs, &SkinTabStrip::chosen, this,
          [this](const QString& id) { choose(SettingsPanes::fromID(id.toStdString())); });
  // The pane keeps its value; a pane whose tab went shows nothing.
  choose(m_pane);
}

// The pane is stored even when it has no content, so a pane whose tab has gone stays the chosen
// one. The conditions are asked again here, not taken from the tabs drawn last.
void SettingsWindow::choose(SettingsPane pane) {
  m_pane = pane;
  if (m_tabs) m_tabs->setSelection(q(SettingsPanes::id(pane)));
  QWidget* page = SettingsPanes::showsContent(pane, conditions()) ? pageFor(pane) : m_empty;
  // Pages are kept with their scroll position, so it is reset on each choice. The empty page is no
  // scroll area and is skipped by the cast.
  if (auto* area = qobject_cast<QScrollArea*>(page)) area->verticalScrollBar()->setValue(0);
  m_stack->setCurrentWidget(page);
}

// The constructor enters a host for each value of Slot; a new value without a host there would
// make at() throw, here and in buildPane.
void SettingsWindow::setSection(Slot slot, QWidget* section) { m_slots.at(slot)->setSection(section); }

QWidget* SettingsWindow::pageFor(SettingsPane pane) {
  // A page is built once and reused, so what is typed in it outlives a switch to another tab.
  if (auto found = m_pages.find(pane); found != m_pages.end()) return found->second;
  auto* area = new QScrollArea(m_stack);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->viewport()->setAutoFillBackground(false);
  // The pane's enum value is used as an index, so SettingsPanes::all() must list the panes in the
  // order of the enum.
  area->setAccessibleName(q(SettingsPanes::all()[static_cast<size_t>(pane)].title));
  QWidget* content = buildPane(pane);
  content->setAutoFillBackground(false);
  area->setWidget(content);
  m_stack->addWidget(area);
  m_pages[pane] = area;
  return area;
}

// The content has no parent until pageFor hands it to the scroll area, which then owns it and the
// sections in it.
QWidget* SettingsWindow::buildPane(SettingsPane pane) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(14);
  // Adding the host to this layout moves it from the window into the pane. It was hidden
  // explicitly in the constructor, so it must be shown explicitly too.
  const auto addSlot = [&](Slot slot) {
    SectionSlot* host = m_slots.at(slot);
    layout->addWidget(host);
    host->show();
  };
  switch (pane) {
    case SettingsPane::general:
      addSlot(Slot::quickPicker);
      layout->addWidget(new BackendSection(m_session, content));
      layout->addWidget(new ShortcutSection(m_session, m_inputs.onHotKeyChange, content));
      layout->addWidget(new ResetSection([this] {
        if (m_inputs.openReset) m_inputs.openReset(this);
      }, content));
      break;
    case SettingsPane::preferences: {
      layout->addWidget(new LookSection(m_session, content));
      // The callbacks in braces are matched by position, so their order must follow the fields of
      // the type that receives them.
      auto* sections = new PreferenceSections(
          m_session, {m_inputs.onSpeakRepliesChange, m_inputs.showToday, m_inputs.hasJiraConnection, m_inputs.calendarDenied,
           m_inputs.watchCalendar, m_inputs.calendarBroken}, content);
      sections->insertOrbSection(new OrbSection(m_session, m_inputs.onOrbChange, sections));
      layout->addWidget(sections);
      break;
    }
    case SettingsPane::assistant:
      layout->addWidget(new AssistantSections(m_session, m_inputs.onNameChange, m_inputs.openJourney, this, content));
      break;
    case SettingsPane::voice: {
      auto* voice = new VoiceSection(
          m_session, m_inputs.voiceSources,
          {m_inputs.onRecognizerChange, m_inputs.previewVoice, m_inputs.onSpeakRepliesChange}, content);
      // Coming back to the application makes the pane read the voices, the downloads and the
      // speech problem again.
      connect(this, &SettingsWindow::permissionRefreshChanged, voice, &VoiceSection::refresh);
      layout->addWidget(voice);
      addSlot(Slot::voice);
      break;
    }
    case SettingsPane::connections: addSlot(Slot::connections); break;
    case SettingsPane::memory: addSlot(Slot::memory); break;
    case SettingsPane::account: addSlot(Slot::account); break;
    case SettingsPane::tools: layout->addWidget(new ToolsSection(m_session, content)); break;
    case SettingsPane::projects: layout->addWidget(new ProjectsSection(m_session, m_inputs.chooseProjects, m_inputs.offMain, content)); break;
    case SettingsPane::permissions: {
      // Probes handed in win over the desktop's own. The opener is picked in three steps: the
      // callback handed in, else the desktop's settings program where one is found, else an empty
      // function.
      auto* permissions = new PermissionsSection(
          m_inputs.permissionProbes ? *m_inputs.permissionProbes : DesktopProbes::make(m_inputs.hasMicrophone),
          m_inputs.openDesktopSettings ? m_inputs.openDesktopSettings
          : DesktopProbes::settingsProgram() ? PermissionsSection::OpenSettings([](std::string_view panel) {
              DesktopProbes::openSettings(panel);
            })
                                             : PermissionsSection::OpenSettings(),
          content);
      connect(this, &SettingsWindow::permissionRefreshChanged, permissions, &PermissionsSection::refresh);
      layout->addWidget(permissions);
      break;
    }
  }
  // Takes up the spare height, so a short pane keeps its sections together at the top.
  layout->addStretch(1);
  return content;
}

// The skin goes on first and the palette is read after it, so the button shades below come from
// the new skin's colours.
void SettingsWindow::restyle() {
  const AppSettings& settings = m_session.settings();
  Skinned::apply(this, SkinCatalog::skin(settings.skin, settings.customSkin));
  // A dark skin over the platform's light buttons leaves them glaring: buttons take a raised
  // shade of the window instead.
  QPalette colours = palette();
  const QColor window = colours.color(QPalette::Window);
  const QColor text = colours.color(QPalette::WindowText);
  // Leaves light skins alone, and dark ones whose buttons already sit close to the window. With a
  // window lightness of 0.15 the limit is 0.40: buttons at 0.30 stay, buttons at 0.94 are
  // replaced.
  if (!Skinned::isDark(this) || colours.color(QPalette::Button).lightnessF() <= window.lightnessF() + 0.25) return;
  // Goes the given part of the way from the window colour to the text colour. With red at 0.1 in
  // the window and 0.9 in the text, 0.16 gives 0.228 and 0.08 gives 0.164.
  const auto mix = [&](double amount) {
    return QColor::fromRgbF(window.redF() + (text.redF() - window.redF()) * amount,
                            window.greenF() + (text.greenF() - window.greenF()) * amount,
                            window.blueF() + (text.blueF() - window.blueF()) * amount);
  };
  // Both groups get the same colours, so the buttons do not change when the window loses focus.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Button, mix(0.16));
    colours.setColor(group, QPalette::ButtonText, text);
  }
  colours.setColor(QPalette::Disabled, QPalette::Button, mix(0.08));
  colours.setColor(QPalette::Disabled, QPalette::ButtonText, mix(0.45));
  setPalette(colours);
}


}  // namespace tovik
