#pragma once
// The assistant pane: the list of assistants (use, edit, add, delete after a confirmation),
// then the active assistant's name, role, notes, projects and connections. The name being
// typed (`nameDraft`) and the last refusal of a switch or deletion live here as long as the
// window; the rest is read from the settings each time they change.
//
// Main thread only. The Session must outlive the sections.

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "TovikKit/setup/SetupMode.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class Caption;
class NotesEditor;
class Session;
class SettingsSection;

class AssistantSections : public QWidget {
  Q_OBJECT

 public:
  using OpenJourney = std::function<void(const SetupMode&, QWidget* window, std::function<void()> finish)>;

  AssistantSections(Session& session, std::function<void()> onNameChange, OpenJourney openJourney, QWidget* window,
                    QWidget* parent = nullptr);

  [[nodiscard]] const std::optional<std::string>& nameDraft() const { return m_nameDraft; }
  [[nodiscard]] const std::optional<SetupMode>& journey() const { return m_journey; }

 private:
  void refresh();
  void rebuildRows();
  void rebuildToggles();
  void use(const std::string& id);
  void confirmDelete(const std::string& id, const std::string& name);
  void openJourney(const SetupMode& mode);
  void saveName();
  void nameChanged();

  Session& m_session;
  const std::function<void()> m_onNameChange;
  const OpenJourney m_openJourney;
  QWidget* m_window;
  std::optional<std::string> m_nameDraft;
  std::optional<SetupMode> m_journey;
  std::string m_rowsDrawn;     // what the rows were drawn from
  std::string m_togglesDrawn;  // what the toggles were drawn from

  QVBoxLayout* m_rows;
  Caption* m_message;
  SettingsSection* m_nameSection;
  QLineEdit* m_name;
  QPushButton* m_saveName;
  SettingsSection* m_roleSection;
  QComboBox* m_rolePicker;
  QPlainTextEdit* m_role;
  Caption* m_roleHelp;
  QLabel* m_roleCount;
  SettingsSection* m_notesSection;
  NotesEditor* m_notes;
  SettingsSection* m_projectsSection;
  QWidget* m_projectToggles;
  Caption* m_projectsCaption;
  SettingsSection* m_connectionsSection;
  QWidget* m_connectionToggles;
  Caption* m_connectionsCaption;
};

}  // namespace tovik
