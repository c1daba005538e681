/*
 * Holds the state and actions behind a list of project paths, without drawing anything. Additions,
 * renames, removals and notes go through Session::updateSettings(), while the typed path, unsaved
 * names, message and queue of notes to draft live only here. Adding projects fills the queue with
 * the new ones, and draftDone() takes the front one off. The remaining functions only work out
 * words from a path or the settings.
 */
#include "TovikKit/settings_window/ProjectsPane.h"

#include <filesystem>
#include <set>

#include "AssistantCore/Text.h"
#include "TovikKit/projects/ProjectList.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

constexpr size_t kNotesLimit = 4000;

}  // namespace

ProjectsPane::ProjectsPane(Session& session, std::string home) : m_session(session), m_home(std::move(home)) {}

bool ProjectsPane::canAdd() const { return !text::trimSpacesAndTabs(m_projectPath).empty(); }

// Drafts are keyed by the stored name, so an unfinished edit still belongs to its project; without
// one the stored name is shown.
std::string ProjectsPane::shownName(const std::string& name) const {
  const auto found = m_nameDrafts.find(name);
  return found == m_nameDrafts.end() ? name : found->second;
}

void ProjectsPane::addTyped() {
  const auto checked = ProjectList::typed(m_projectPath, m_home);
  if (!checked) {
    m_message = std::string(ProjectList::message(checked.error()));
    return;
  }
  for (const ProjectEntry& project : m_session.settings().projects) {
    // Compares the path that ProjectList::typed() returned, not the raw text, so different
    // spellings that it turns into one path count as the same project.
    if (project.path == checked->path) {
      m_message = std::string(ProjectList::kAlreadyListed);
      return;
    }
  }
  m_message.clear();
  // Cleared only on success; a refused path stays in the field to be corrected.
  m_projectPath.clear();
  addProjects({{checked->path, checked->isFile}});
}

void ProjectsPane::addChosen(const std::vector<Chosen>& items) {
  m_message.clear();
  addProjects(items);
}

// Names are noted before the change so that the new projects can be told apart afterwards. This
// relies on updateSettings() having run its function by the time it returns.
void ProjectsPane::addProjects(const std::vector<Chosen>& items) {
  std::set<std::string> before;
  for (const ProjectEntry& project : m_session.settings().projects) before.insert(project.name);
  for (const Chosen& item : items) {
    m_session.updateSettings([&item](AppSettings& settings) {
      const size_t count = settings.projects.size();
      settings.projects = ProjectList::adding(item.path, std::move(settings.projects), item.isFile);
      // The list grows only if the item was really added. Without this test, an item that adding()
      // left out would hand the last existing project to the active assistant.
      if (settings.projects.size() > count) settings.giveProjectToActiveAssistant(settings.projects.back().path);
    });
  }
  // Starts the queue afresh. With "a" listed, adding two folders that become "b" and "c" queues b
  // and c, each marked true; draft() queues a single project marked false.
  m_draftQueue.clear();
  for (const ProjectEntry& project : m_session.settings().projects) {
    if (!before.contains(project.name)) m_draftQueue.push_back({project.name, true});
  }
}

// A refused name keeps its draft, so the user can go on editing it.
void ProjectsPane::rename(const std::string& name) {
  auto renamed = ProjectList::renaming(name, shownName(name), m_session.settings().projects);
  if (!renamed) {
    m_message = std::string(ProjectList::kRenameRefused);
    return;
  }
  m_message.clear();
  m_nameDrafts.erase(name);
  m_session.updateSettings([list = std::move(*renamed)](AppSettings& settings) { settings.projects = list; });
}

void ProjectsPane::remove(const std::string& name) {
  m_nameDrafts.erase(name);
  m_session.updateSettings(
      [&name](AppSettings& settings) { settings.projects = ProjectList::removing(name, std::move(settings.projects)); });
}

// Finds the project by path, which a rename leaves alone, and changes the first match only. Longer
// notes are cut to the limit, and an unknown path changes nothing.
void ProjectsPane::setNotes(const std::string& path, const std::string& text) {
  m_session.updateSettings([&path, notes = text::prefix(text, kNotesLimit)](AppSettings& settings) {
    for (ProjectEntry& project : settings.projects) {
      if (project.path != path) continue;
      project.notes = notes;
      return;
    }
  });
}

void ProjectsPane::draft(const std::string& name) { m_draftQueue = {DraftTarget{name, false}}; }

void ProjectsPane::draftDone() {
  // The check matters because erasing begin() of an empty vector is undefined.
  if (!m_draftQueue.empty()) m_draftQueue.erase(m_draftQueue.begin());
}

std::string ProjectsPane::kind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // The error code keeps the file system calls from throwing. A path that cannot be examined is
  // reported like a missing one.
  if (error || !fs::exists(status)) return "not found";
  if (!fs::is_directory(status)) return "single file";
  // Any entry called .git counts, since in a linked worktree it is a file and not a folder.
  return fs::exists(fs::path(path + "/.git"), error) ? "git repository" : "folder";
}

std::string ProjectsPane::notesLabel(const std::string& notes) {
  if (notes.empty()) return "Notes";
  return "Notes (" + std::to_string(text::characterCount(notes)) + " characters)";
}

// With fewer than two assistants there is nothing to tell apart, so there is no line. Two readers
// named A and B give "Read by: A, B"; no reader gives the advice, with the flag set to true.
std::optional<ProjectsPane::Readers> ProjectsPane::readers(const AppSettings& settings, const ProjectEntry& project) {
  if (settings.assistants.size() < 2) return std::nullopt;
  const std::vector<std::string> names = settings.assistantNamesReading(project.path);
  if (names.empty()) return Readers{"No assistant reads this. Give it to one in the Tovik tab.", true};
  std::string line = "Read by: ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line += ", ";
    line += AssistantProfile::cleanName(names[i]);
  }
  return Readers{line, false};
}

// Only the sentence about where the content goes depends on the settings; the rest must stay the
// same in both texts.
std::string ProjectsPane::privacyCaption(const AppSettings& settings) {
  return Notices::sendsContentOffMac(settings)
             ? "The assistant can read files inside these paths, and picks the project from what you ask. What it "
               "reads is sent to your model provider. Environment files, keys and credentials are never read."
             : "The assistant can read files inside these paths, and picks the project from what you ask. With this "
               "backend, what it reads stays on this computer. Environment files, keys and credentials are never read.";
}

}  // namespace tovik
