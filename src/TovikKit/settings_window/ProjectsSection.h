#pragma once
// The "Projects" section of the projects pane: a thin view over ProjectsPane. One row per
// project (name field with "Rename", "Remove", the path and what is at it, who reads it, and
// its notes under a disclosure), the refusal line, the path field with "Add" and "Browse…",
// and the drafting sheet offered for each new project in turn.
//
// Main thread only. The Session must outlive the section.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "TovikKit/settings_window/ProjectsPane.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class Caption;
class ProjectDraftSheet;
class Session;

class ProjectsSection : public QWidget {
  Q_OBJECT

 public:
  // Asks the user for folders and files to add; empty when they did not confirm.
  using Chooser = std::function<std::vector<ProjectsPane::Chosen>(QWidget* parent)>;
  // Runs blocking work off the main thread.
  using OffMain = std::function<void(std::function<void(std::stop_token)>)>;

  // `chooser` unset: the file chooser below. `offMain` unset: a thread of its own (runApart).
  ProjectsSection(Session& session, Chooser chooser = {}, OffMain offMain = {}, QWidget* parent = nullptr);
  ~ProjectsSection() override;

  [[nodiscard]] ProjectsPane& pane() { return *m_pane; }
  // The drafting sheet on screen, if any.
  [[nodiscard]] ProjectDraftSheet* draftSheet() const;

  // The desktop's file chooser for folders and single files, several at once.
  static std::vector<ProjectsPane::Chosen> chooseInDialog(QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Row;
  void refresh();
  // The kind of a project's path as last checked; none until a check off the main thread has
  // answered (a path on a dead network mount never blocks the window). Checks run only while
  // the section is shown.
  std::optional<std::string> checkedKind(const std::string& path);
  void rebuildRows();
  void refreshRow(Row& row, const ProjectEntry& project);
  void addTyped();
  void browse();
  // Shows the drafting sheet for the first queued project, when none is shown.
  void showDraftSheet();

  Session& m_session;
  const Chooser m_chooser;
  const OffMain m_offMain;
  std::unique_ptr<ProjectsPane> m_pane;
  std::string m_rowsDrawn;
  std::map<std::string, std::unique_ptr<Row>> m_rowParts;
  QPointer<ProjectDraftSheet> m_sheet;
  std::map<std::string, std::string> m_kinds;
  std::set<std::string> m_checking;

  Caption* m_empty;
  QWidget* m_rows;
  Caption* m_message;
  QLineEdit* m_path;
  QPushButton* m_add;
  Caption* m_privacy;
};

}  // namespace tovik
