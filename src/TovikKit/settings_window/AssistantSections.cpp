/*
 * Builds the settings page that lists the assistants and edits the active one's name, role, notes,
 * projects and connections. What the user changes goes to the Session as a settings change, and
 * refresh, which also runs on the Session's settingsChanged signal, draws the page again from the
 * stored settings. Since that can happen while someone is typing or clicking, rows and toggles are
 * rebuilt only when a text key of what they show has changed, and fields are written only when
 * their text differs. A typed name waits in a draft until it is saved.
 */
#include "TovikKit/settings_window/AssistantSections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <set>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/looks/AvatarView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"
#include "TovikKit/settings_window/ColourAndOrbSections.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/Typing.h"
#include "TovikKit/looks/QuietRefresh.h"

namespace tovik {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Shown when the Session turns down a switch or a deletion.
constexpr const char* kWait = "Wait for the current reply to finish, then try again.";

// Tab moves the focus on instead of typing a tab, so the keyboard can leave the field.
QPlainTextEdit* editor(const QString& name, int minimumHeight, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setAccessibleName(name);
  edit->setMinimumHeight(minimumHeight);
  edit->setTabChangesFocus(true);
  return edit;
}

// A footer: the hint, wrapping, with the count on the right.
QLabel* footer(QVBoxLayout* rows, Caption* hint, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* count = new Caption({}, CaptionTone::secondary, parent);
  count->setWordWrap(false);
  count->setAlignment(Qt::AlignRight | Qt::AlignTop);
  row->addWidget(hint, 1, Qt::AlignTop);
  row->addWidget(count, 0, Qt::AlignTop);
  rows->addLayout(row);
  return count;
}

// Equal text is left alone because setPlainText would move the cursor to the start and clear the
// undo history. The blocker keeps textChanged quiet, so text shown from the settings is not sent
// back to them as an edit.
void showText(QPlainTextEdit* edit, const std::string& text) {
  const QString value = q(text);
  if (edit->toPlainText() == value) return;
  const QSignalBlocker block(edit);
  edit->setPlainText(value);
}

// Rows go later: the control that was just used may be among them.
void retire(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// Only direct children are retired, as each takes its own children along. findChildren returns a
// list of its own, so taking widgets from the host inside the loop does not disturb it. The host's
// layout is no widget and stays for the next rows.
void clear(QWidget* host) {
  for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) retire(child);
}

// Gives the picker's item value for a stored role: the id of the template it matches, "none" when
// nothing is left of it after cleaning, and "own" for any other text. These must stay the same
// values that refresh gives the picker's items.
QString roleValue(const std::string& role) {
  if (const auto found = AssistantRoles::templateMatching(role)) return q(found->id);
  return AssistantRoles::clean(role).empty() ? QString("none") : QString("own");
}

}  // namespace

// Creates the fixed widgets once, mostly empty. Sections made with an empty title get theirs from
// the refresh at the end, which touches nearly all of these members and so must stay after their
// creation. `window` is what dialogs and the journey are opened over; `parent` merely holds this
// page.
AssistantSections::AssistantSections(Session& session, std::function<void()> onNameChange, OpenJourney journeyOpener,
                                     QWidget* window, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_onNameChange(std::move(onNameChange)),
      m_openJourney(std::move(journeyOpener)),
      m_window(window) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(14);

  auto* list = new SettingsSection("Assistants", this);
  outer->addWidget(list);
  // The rows have a layout of their own, so rebuildRows can empty it without touching the message,
  // the Add button and the hint below.
  m_rows = new QVBoxLayout;
  list->rows()->addLayout(m_rows);
  m_message = new Caption({}, CaptionTone::error, this);
  m_message->setAccessibleDescription("Assistants message");
  m_message->hide();
  list->rows()->addWidget(m_message);
  auto* add = new QPushButton("Add…", this);
  add->setAccessibleName("Add…");
  list->rows()->addWidget(add, 0, Qt::AlignLeft);
  list->rows()->addWidget(new Caption(
      "Each assistant has its own name, face, skills, notes, projects, model and conversations. Voice and "
      "connections are shared. Switch from here, from a tab, or from the tray icon's menu.",
      CaptionTone::secondary, this));
  connect(add, &QPushButton::clicked, this, [this] { openJourney(SetupMode::newAssistant()); });

  m_nameSection = new SettingsSection({}, this);
  outer->addWidget(m_nameSection);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Name", this));
  m_name = new QLineEdit(this);
  m_name->setAccessibleName("Name");
  nameRow->addWidget(m_name, 1);
  m_saveName = new QPushButton("Save", this);
  m_saveName->setAccessibleName("Save name");
  nameRow->addWidget(m_saveName);
  m_nameSection->rows()->addLayout(nameRow);
  m_nameSection->rows()->addWidget(
      new Caption("The assistant knows this as its own name, and it titles the panel.", CaptionTone::secondary, this));
  // The draft is set before the refresh; the other way round, refresh would write the old text
  // back over what was just typed.
  Typing::onTyped(m_name, this, [this](const QString& text) {
    m_nameDraft = text.toStdString();
    refresh();
  });
  connect(m_name, &QLineEdit::returnPressed, this, &AssistantSections::saveName);
  connect(m_saveName, &QPushButton::clicked, this, &AssistantSections::saveName);

  outer->addWidget(new AssistantColourSection(session, this));

  m_roleSection = new SettingsSection({}, this);
  outer->addWidget(m_roleSection);
  auto* pickerRow = new QHBoxLayout;
  pickerRow->addWidget(new QLabel("Start from", this));
  m_rolePicker = new QComboBox(this);
  m_rolePicker->setAccessibleName("Start from");
  pickerRow->addWidget(m_rolePicker, 1);
  m_roleSection->rows()->addLayout(pickerRow);
  m_role = editor("Role", 90, this);
  m_roleSection->rows()->addWidget(m_role);
  m_roleHelp = new Caption({}, CaptionTone::secondary, this);
  m_roleCount = footer(m_roleSection->rows(), m_roleHelp, this);
  // `activated` comes only from the user's choice, not from items set in code, so a refresh cannot
  // change the role. A choice may yield no change; the refresh after it then sets the picker back
  // to what the stored role calls for.
  connect(m_rolePicker, &QComboBox::activated, this, [this](int index) {
    if (auto change = SettingsChanges::roleChoice(m_rolePicker->itemData(index).toString().toStdString())) {
      m_session.updateSettings(*change);
    }
    refresh();
  });
  // Each edit goes to the settings at once, so the role needs no Save button, unlike the name.
  connect(m_role, &QPlainTextEdit::textChanged, this,
          [this] { m_session.updateSettings(SettingsChanges::roleText(m_role->toPlainText().toStdString())); });

  m_notesSection = new SettingsSection({}, this);
  outer->addWidget(m_notesSection);
  m_notes = new NotesEditor("Notes",
                            "About you and how you want it to work: your role, preferences, how to answer. Markdown "
                            "is fine. It reads this at the start of every conversation, and adds a line when you ask "
                            "it to remember something.",
                            this);
  m_notesSection->rows()->addWidget(m_notes);
  connect(m_notes, &NotesEditor::edited, this,
          [this](const QString& text) { m_session.updateSettings(SettingsChanges::notesText(text.toStdString())); });

  m_projectsSection = new SettingsSection({}, this);
  outer->addWidget(m_projectsSection);
  // A host for the toggles alone: rebuildToggles clears all its children, and the caption beside
  // it must survive that.
  m_projectToggles = new QWidget(this);
  new QVBoxLayout(m_projectToggles);
  m_projectToggles->layout()->setContentsMargins(0, 0, 0, 0);
  m_projectsSection->rows()->addWidget(m_projectToggles);
  m_projectsCaption = new Caption({}, CaptionTone::secondary, this);
  m_projectsSection->rows()->addWidget(m_projectsCaption);

  m_connectionsSection = new SettingsSection({}, this);
  outer->addWidget(m_connectionsSection);
  m_connectionToggles = new QWidget(this);
  new QVBoxLayout(m_connectionToggles);
  m_connectionToggles->layout()->setContentsMargins(0, 0, 0, 0);
  m_connectionsSection->rows()->addWidget(m_connectionToggles);
  m_connectionsCaption = new Caption({}, CaptionTone::secondary, this);
  m_connectionsSection->rows()->addWidget(m_connectionsCaption);

  connect(&m_session, &Session::settingsChanged, this, &AssistantSections::refresh);
  refresh();
}

// Runs after a switch, a deletion, a finished journey or a saved name. The draft has to go before
// the refresh: after a switch it would otherwise appear as the typed name of the next assistant,
// with Save offered for it.
void AssistantSections::nameChanged() {
  m_nameDraft.reset();
  if (m_onNameChange) m_onNameChange();
  refresh();
}

void AssistantSections::use(const std::string& id) {
  const bool switched = m_session.switchAssistant(id);
  // Only the text is set here. The refresh reached through nameChanged shows the label when it has
  // text and hides it when a successful switch has emptied it.
  m_message->setText(switched ? QString() : QString(kWait));
  nameChanged();
}

// Asks first and returns at once, since open() does not wait for the answer; the deletion happens
// in the buttonClicked handler. That handler takes its own copy of `id`, because the reference
// passed in may be gone by then.
void AssistantSections::confirmDelete(const std::string& id, const std::string& name) {
  auto* dialog = new QMessageBox(QMessageBox::Warning, "Delete " + q(name) + "?",
                                 "Delete " + q(name) + "?", QMessageBox::NoButton, m_window);
  dialog->setInformativeText("Its notes and its conversation are deleted too. This can't be undone.");
  QPushButton* confirm = dialog->addButton("Delete", QMessageBox::DestructiveRole);
  dialog->addButton("Cancel", QMessageBox::RejectRole);
  // The dialog frees itself on closing; otherwise each one would stay with the settings window
  // until that is destroyed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  PlainText::keep(*dialog);
  HeardQuestion::keep(*dialog);
  // A window of its own takes no palette from its parent: it wears the settings window's skin.
  Skinned::apply(dialog, Skinned::of(m_window));
  dialog->setAccessibleName("Delete " + q(name) + "?");
  // Naming `this` as the receiver ends the connection if the page is destroyed while the dialog is
  // still open. Any button but Delete leaves everything as it was.
  connect(dialog, &QMessageBox::buttonClicked, this, [this, confirm, id](QAbstractButton* button) {
    if (button != confirm) return;
    if (!m_session.deleteAssistant(id)) m_message->setText(kWait);
    nameChanged();
  });
  dialog->open();
}

void AssistantSections::openJourney(const SetupMode& mode) {
  // Set before the opener is called, so that a callback arriving at once still finds it set and
  // clears it last.
  m_journey = mode;
  if (!m_openJourney) return;
  m_openJourney(mode, m_window, [this] {
    m_journey.reset();
    nameChanged();
  });
}

void AssistantSections::saveName() {
  // No draft means nothing was typed since the last save or switch, so Return in an untouched
  // field does nothing.
  if (!m_nameDraft) return;
  m_session.updateSettings(SettingsChanges::assistantName(*m_nameDraft));
  nameChanged();
}

// Compares a key of the active id and each entry's id, name and avatar, in order, with the one
// last drawn. With "a1" active and a single entry named Ada with the avatar "fox", the key is
// "a1", a newline, then "a1", "Ada" and "fox" parted by tabs. An equal key leaves the rows in
// place, so a button keeps its focus through refreshes caused by other edits. Anything else a row
// is to follow must be added to the key.
void AssistantSections::rebuildRows() {
  const AppSettings& settings = m_session.settings();
  std::string drawn = settings.activeAssistantID;
  for (const AssistantEntry& entry : settings.assistants) drawn += "\n" + entry.id + "\t" + entry.name + "\t" + entry.avatar;
  if (drawn == m_rowsDrawn) return;
  m_rowsDrawn = drawn;
  // takeAt hands over the layout item, which is deleted here, but not its widget. The widget goes
  // through retire, because the click being handled may come from a button in that very row.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (item->widget()) retire(item->widget());
    delete item;
  }
  const auto personas = m_session.packs().personas();
  for (const AssistantEntry& entry : settings.assistants) {
    auto* row = new QWidget(this);
    row->setAccessibleName(q(AssistantProfile::cleanName(entry.name)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new AvatarView(AvatarCatalog::avatar(entry.avatar), 8, row));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = PlainText::label(q(AssistantProfile::cleanName(entry.name)), row);
    name->setFont(Skinned::textFont(TextStyle::headline, font()));
    names->addWidget(name);
    // enabledSkills takes whole settings rather than an entry, so each row passes a copy in which
    // its own assistant is the active one. The Session's settings stay untouched.
    AppSettings asActive = settings;
    asActive.activeAssistantID = entry.id;
    QStringList skills;
    for (const Persona& persona : AssistantProfile::enabledSkills(asActive, personas)) skills << q(persona.name);
    auto* skillLine = new Caption(skills.join(" · "), CaptionTone::secondary, row);
    skillLine->setWordWrap(false);
    names->addWidget(skillLine);
    layout->addLayout(names, 1);
    if (entry.id == settings.activeAssistantID) {
      auto* inUse = new Caption("In use", CaptionTone::success, row);
      inUse->setAccessibleName("In use");
      layout->addWidget(inUse);
    } else {
      auto* useButton = new QPushButton("Use", row);
      useButton->setAccessibleName("Use " + q(AssistantProfile::cleanName(entry.name)));
      // The id is copied into the handler: `entry` refers into the settings list, which may have
      // changed by the time of the click.
      connect(useButton, &QPushButton::clicked, this, [this, id = entry.id] { use(id); });
      layout->addWidget(useButton);
    }
    auto* edit = new QPushButton("Edit…", row);
    edit->setAccessibleName("Edit " + q(AssistantProfile::cleanName(entry.name)));
    edit->setToolTip("Run the journey again: name, face, skills and projects.");
    connect(edit, &QPushButton::clicked, this, [this, id = entry.id] { openJourney(SetupMode::edit(id)); });
    layout->addWidget(edit);
    auto* remove = new QPushButton("Delete", row);
    remove->setAccessibleName("Delete " + q(AssistantProfile::cleanName(entry.name)));
    // Keeps the last assistant from being deleted: with one entry its button is disabled, with two
    // both are enabled.
    remove->setEnabled(settings.assistants.size() >= 2);
    connect(remove, &QPushButton::clicked, this,
            [this, id = entry.id, stored = entry.name] { confirmDelete(id, stored); });
    layout->addWidget(remove);
    m_rows->addWidget(row);
    row->show();  // a child added to a shown parent stays hidden otherwise
  }
}

// Works by a key like rebuildRows, here made of the active id, both lists and what is assigned to
// the active assistant. When a toggle's own click changes an assignment, the list is rebuilt
// around it, which is why clear retires widgets instead of deleting them on the spot.
void AssistantSections::rebuildToggles() {
  const AppSettings& settings = m_session.settings();
  const std::string active = settings.activeAssistantID;
  std::string drawn = active;
  for (const auto& project : settings.projects) drawn += "\n" + project.path + "\t" + project.name;
  // Marks where the projects end and the connections begin in the key.
  drawn += "\n--";
  for (const auto& connection : settings.connections) drawn += "\n" + connection.id + "\t" + connection.name;
  if (const auto paths = settings.assignedProjectPaths(active)) {
    for (const auto& path : *paths) drawn += "\np" + path;
  }
  if (const auto ids = settings.assignedConnectionIDs(active)) {
    for (const auto& id : *ids) drawn += "\nc" + id;
  }
  if (drawn == m_togglesDrawn) return;
  m_togglesDrawn = drawn;

  clear(m_projectToggles);
  if (settings.projects.empty()) {
    auto* none = new Caption("No projects yet. Add one in the Projects tab.", CaptionTone::secondary, m_projectToggles);
    m_projectToggles->layout()->addWidget(none);
    none->show();
  }
  // The paths switched on are gathered first, then the loop goes over all projects, so those
  // switched off are listed too, unticked.
  std::set<std::string> on;
  for (const auto& project : settings.projectsFor(active)) on.insert(project.path);
  for (const auto& project : settings.projects) {
    auto* toggle = new QCheckBox(q(project.name) + "\n" + q(project.path), m_projectToggles);
    toggle->setAccessibleName(q(project.name));
    // Ticked before the handler is connected; otherwise drawing the list would already send each
    // ticked box to the settings as a choice.
    toggle->setChecked(on.contains(project.path));
    // `active` is held by value, so the box always changes the assistant it was drawn for. A
    // switch changes the key and brings new boxes.
    connect(toggle, &QCheckBox::toggled, this, [this, active, path = project.path](bool checked) {
      m_session.updateSettings(SettingsChanges::projectChoice(active, checked, path));
    });
    m_projectToggles->layout()->addWidget(toggle);
    toggle->show();
  }

  clear(m_connectionToggles);
  if (settings.connections.empty()) {
    auto* none = new Caption("Nothing connected yet. Add a service in the Connections tab.", CaptionTone::secondary,
                             m_connectionToggles);
    m_connectionToggles->layout()->addWidget(none);
    none->show();
  }
  // The same steps as for projects, matched by id instead of path.
  std::set<std::string> connected;
  for (const auto& connection : settings.connectionsFor(active)) connected.insert(connection.id);
  for (const auto& connection : settings.connections) {
    auto* toggle = new QCheckBox(q(connection.name), m_connectionToggles);
    toggle->setAccessibleName(q(connection.name));
    toggle->setChecked(connected.contains(connection.id));
    connect(toggle, &QCheckBox::toggled, this, [this, active, id = connection.id](bool checked) {
      m_session.updateSettings(SettingsChanges::connectionChoice(active, checked, id));
    });
    m_connectionToggles->layout()->addWidget(toggle);
    toggle->show();
  }
}

// Brings the whole page in line with the stored settings. It runs on each typed letter of the name
// as well as on settings changes, so whatever is added here must leave the cursor, the focus and
// unsaved input alone.
void AssistantSections::refresh() {
  rebuildRows();
  m_message->setVisible(!m_message->text().isEmpty());
  const AppSettings& settings = m_session.settings();
  const AssistantEntry active = settings.activeAssistant();
  // The cleaned name goes into titles and captions; the name field below shows the stored one as
  // it is.
  const QString n = q(AssistantProfile::cleanName(active.name));

  m_nameSection->setTitle(n + ": name");
  // The draft goes before the stored name. While the user types, the field already equals the
  // draft, so it is not written and the cursor stays put.
  const QString shownName = q(m_nameDraft.value_or(active.name));
  if (m_name->text() != shownName) Typing::show(m_name, shownName);
  // With "Ada" stored, typing "Adam" brings up Save and taking the "m" away hides it again.
  m_saveName->setVisible(m_nameDraft && *m_nameDraft != active.name);

  m_roleSection->setTitle(n + "'s role");
  const QString value = roleValue(active.role);
  std::vector<QuietRefresh::Item> roles{{"No role", "none"}};
  for (const RoleTemplate& role : AssistantRoles::templates()) roles.push_back({q(role.name) + ": " + q(role.summary), q(role.id)});
  // Offered only while the role is the user's own text, so that the picker has an item for the
  // current value. In other cases there would be no text behind it to choose.
  if (value == "own") roles.push_back({"My own", "own"});
  QuietRefresh::setItems(m_rolePicker, roles, value);
  showText(m_role, active.role);
  m_roleHelp->setText("What kind of help " + n +
                      " gives and how it goes about it. Pick a ready-made role and change it, or write your own. It "
                      "applies from your next message.");
  // Counts the stored role, not the text in the field.
  m_roleCount->setText(QString("%1/1500").arg(text::characterCount(active.role)));

  m_notesSection->setTitle("What " + n + " should know");
  m_notes->showText(q(active.notes));

  rebuildToggles();
  m_projectsSection->setTitle(n + ": projects");
  // What counts is whether an assignment exists, not how long it is: without one every project is
  // read, later ones included, while an empty one still limits the assistant to what is on. The
  // connections below follow the same rule.
  m_projectsCaption->setText(settings.assignedProjectPaths(active.id)
                                 ? n + " reads only the projects that are on, with their notes. The others are out of "
                                       "its sight. Changes apply from your next message."
                                 : n + " reads every project, including ones you add later. Turn one off and it reads "
                                       "only the ones left on.");
  m_connectionsSection->setTitle(n + ": connections");
  m_connectionsCaption->setText(settings.assignedConnectionIDs(active.id)
                                    ? n + " can use only the connections that are on. It is not offered the others "
                                          "and is not told they exist. Changes apply from your next message."
                                    : n + " can use every connection, including ones you add later. Turn one off and "
                                          "it uses only the ones left on.");
}

}  // namespace tovik
