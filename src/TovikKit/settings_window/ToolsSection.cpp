/*
 * Draws the tool settings as three checkboxes and a list of allowed tools with a button to take
 * each one back. Data goes round in one direction: a click changes the settings through the
 * session, the session signals the change, and refresh draws the widgets from the stored settings.
 * The checkboxes are made once, while the list rows are made anew when the names differ from those
 * drawn last.
 */
#include "TovikKit/settings_window/ToolsSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QCheckBox* toggle(const QString& title, QWidget* parent) {
  auto* box = new QCheckBox(title, parent);
  box->setAccessibleName(title);
  return box;
}

}  // namespace

ToolsSection::ToolsSection(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Tools", this);
  outer->addWidget(section);
  m_askEvery = toggle("Ask before every tool", this);
  m_askActions = toggle("Ask before tools that change something", this);
  m_details = toggle("Show tool details in the conversation", this);
  section->rows()->addWidget(m_askEvery);
  section->rows()->addWidget(m_askActions);
  section->rows()->addWidget(m_details);
  section->rows()->addWidget(new Caption(
      "Lists each tool your assistant uses, with what it was given and what came back. Off, you just see what it is "
      "doing in a few words under its name.",
      CaptionTone::secondary, this));
  m_allowedTitle = new Caption("Always allowed", CaptionTone::secondary, this);
  section->rows()->addWidget(m_allowedTitle);
  m_allowed = new QWidget(this);
  new QVBoxLayout(m_allowed);
  m_allowed->layout()->setContentsMargins(0, 0, 0, 0);
  section->rows()->addWidget(m_allowed);

  // Takes a pointer to the settings field, so one handler serves all three checkboxes. The box is
  // not set here; refresh does that when the session reports the change.
  const auto bind = [this](QCheckBox* box, bool AppSettings::*field) {
    // `clicked` is the user's flip only, never a redraw.
    connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
      m_session.updateSettings([field, on](AppSettings& settings) { settings.*field = on; });
    });
  };
  bind(m_askEvery, &AppSettings::askBeforeEveryTool);
  bind(m_askActions, &AppSettings::askFirstForActions);
  bind(m_details, &AppSettings::showToolDetails);
  connect(&m_session, &Session::settingsChanged, this, &ToolsSection::refresh);
  refresh();
}

void ToolsSection::refresh() {
  const AppSettings& settings = m_session.settings();
  m_askEvery->setChecked(settings.askBeforeEveryTool);
  m_askActions->setChecked(settings.askFirstForActions);
  // Asking before every tool already covers those that change something, so the second box is
  // greyed out but keeps its stored value.
  m_askActions->setEnabled(!settings.askBeforeEveryTool);
  m_details->setChecked(settings.showToolDetails);
  m_allowedTitle->setVisible(!settings.alwaysAllowedTools.empty());

  // The names joined by line breaks stand for what is on screen: two tools give "a\nb\n". An equal
  // text leaves the rows alone, so other settings changes do not destroy a button that has the
  // focus. With no tools the text is empty and no row is made.
  std::string drawn;
  for (const std::string& name : settings.alwaysAllowedTools) drawn += name + "\n";
  if (drawn == m_allowedDrawn) return;
  m_allowedDrawn = drawn;
  // Only the direct children are rows; their labels and buttons go with them. Hiding takes a row
  // out of the layout at once, while its deletion waits for the event loop.
  for (QWidget* row : m_allowed->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    row->hide();
    row->deleteLater();  // its "Remove" may be the button being handled
  }
  for (const std::string& tool : settings.alwaysAllowedTools) {
    const QString name = QString::fromStdString(tool);
    auto* row = new QWidget(m_allowed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = PlainText::label(name, row);
    label->setFont(Skinned::font(SkinDesign::mono, label->font()));
    layout->addWidget(label, 1);
    auto* remove = new QPushButton("Remove", row);
    remove->setAccessibleName("Remove " + name);
    // The name is captured by value, because the list the loop runs over is the one this click
    // changes.
    connect(remove, &QPushButton::clicked, this,
            [this, tool] { m_session.updateSettings(SettingsChanges::removeAlwaysAllowed(tool)); });
    layout->addWidget(remove);
    m_allowed->layout()->addWidget(row);
    // A child made while its parent is already on screen starts out hidden.
    row->show();
  }
}

}  // namespace tovik
