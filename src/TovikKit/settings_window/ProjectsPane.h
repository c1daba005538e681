#pragma once
// ProjectsPane: the state and actions of the projects pane, free of widgets. It keeps what the
// pane shows of its own (the path being typed, the last refusal, names being typed per
// project, the projects waiting for the drafting sheet) and changes the project list only
// through Session::updateSettings, with the rules of ProjectList.
//
// Main thread only. The Session must outlive the pane.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/AppSettings.h"
#include "TovikKit/projects/DraftSheet.h"

namespace tovik {

class Session;

class ProjectsPane {
 public:
  // Something to add from the file chooser.
  struct Chosen {
    std::string path;
    bool isFile = false;
  };

  // Requires: `home` is the user's home folder (for "~").
  ProjectsPane(Session& session, std::string home);

  // ---- What the pane shows of its own ----
  [[nodiscard]] const std::string& projectPath() const { return m_projectPath; }
  void setProjectPath(std::string text) { m_projectPath = std::move(text); }
  // "Add" is enabled: the typed path holds more than spaces and tabs.
  [[nodiscard]] bool canAdd() const;
  // The last refusal of an add or a rename; empty when nothing is shown.
  [[nodiscard]] const std::string& message() const { return m_message; }
  // The text of a row's name field: the name being typed, else the stored name.
  [[nodiscard]] std::string shownName(const std::string& name) const;
  void setNameDraft(const std::string& name, std::string text) { m_nameDrafts[name] = std::move(text); }
  // Projects waiting for the drafting sheet; the first one is shown.
  [[nodiscard]] const std::vector<DraftTarget>& draftQueue() const { return m_draftQueue; }

  // ---- Actions ----
  // Return in the path field, or "Add": checks the typed path and adds it, or says why not
  // (the text stays in the field then).
  void addTyped();
  // Folders and files confirmed in the file chooser, in its order.
  void addChosen(const std::vector<Chosen>& items);
  // Return in a row's name field, or "Rename"; a refusal keeps the draft and says so.
  void rename(const std::string& name);
  // "Remove": no question asked; assistants' own lists keep the path.
  void remove(const std::string& name);
  // An edit in a row's notes editor: the project with that path gets the first 4,000
  // characters; nothing when no project has the path.
  void setNotes(const std::string& path, const std::string& text);
  // "Draft from Project…" / "Redraft from Project…": replaces the queue with that project.
  void draft(const std::string& name);
  // The drafting sheet ended through its own buttons: the next queued project is shown.
  void draftDone();
  // The sheet was closed otherwise: the whole queue goes.
  void draftClosed() { m_draftQueue.clear(); }

  // ---- Row texts ----
  // "not found", "single file", "git repository" or "folder", checked on disk now.
  [[nodiscard]] static std::string kind(const std::string& path);
  // "Notes" or "Notes (312 characters)".
  [[nodiscard]] static std::string notesLabel(const std::string& notes);
  // The readers line under a row (none while the settings hold fewer than two assistants);
  // `warning` when no assistant reads the project.
  struct Readers {
    std::string text;
    bool warning = false;
  };
  [[nodiscard]] static std::optional<Readers> readers(const AppSettings& settings, const ProjectEntry& project);
  // The caption under the input row, for where the back end sends what it reads.
  [[nodiscard]] static std::string privacyCaption(const AppSettings& settings);

 private:
  void addProjects(const std::vector<Chosen>& items);

  Session& m_session;
  const std::string m_home;
  std::string m_projectPath;
  std::string m_message;
  std::map<std::string, std::string> m_nameDrafts;
  std::vector<DraftTarget> m_draftQueue;
};

}  // namespace tovik
