/*
 * Holds the answers and the current step of the set-up journey and writes them to the Session.
 * load() fills the answers from an existing assistant or picks unused looks for a new one;
 * advance() and back() then walk a step list that is worked out again from the settings each time.
 * The answers are saved when the last of the assistant's own steps is left, which in a first run
 * is before the model step. Finishing or cancelling calls the finish callback from the options.
 */
#include "TovikKit/setup/SetupJourney.h"

#include <algorithm>

#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/setup/QuickAI.h"

namespace tovik {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

template <typename T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::ranges::find(list, value) != list.end();
}

}  // namespace

// The order here must match the numbers of the enumerators, because stepNumbered() checks against
// this list's length and then casts the number.
const std::vector<SetupJourney::Step>& SetupJourney::allSteps() {
  static const std::vector<Step> steps{Step::welcome,  Step::name,        Step::look,  Step::role, Step::projects,
                                       Step::connections, Step::model, Step::talk, Step::ready};
  return steps;
}

std::optional<SetupJourney::Step> SetupJourney::stepNumbered(int raw) {
  // With nine steps, 0 to 8 are accepted, while -1 and 9 give nothing.
  if (raw < 0 || raw >= static_cast<int>(allSteps().size())) return std::nullopt;
  return static_cast<Step>(raw);
}

// Never empty, since the first three steps are always there; advance() relies on that when it
// takes the last one. Projects and connections are asked about only when the settings hold some.
std::vector<SetupJourney::Step> SetupJourney::ownSteps(const AppSettings& settings) {
  std::vector<Step> steps{Step::name, Step::look, Step::role};
  if (!settings.projects.empty()) steps.push_back(Step::projects);
  if (!settings.connections.empty()) steps.push_back(Step::connections);
  return steps;
}

// A first run puts the own steps between welcome and the closing three. With projects but no
// connections it goes welcome, name, look, role, projects, model, talk, ready; a recovered one
// goes from welcome straight to model. The other modes have the own steps alone.
std::vector<SetupJourney::Step> SetupJourney::journey(const SetupMode& mode, bool recovered,
                                                      const std::vector<Step>& own) {
  if (mode.kind != SetupMode::Kind::firstRun) return own;
  std::vector<Step> steps{Step::welcome};
  if (!recovered) steps.insert(steps.end(), own.begin(), own.end());
  steps.insert(steps.end(), {Step::model, Step::talk, Step::ready});
  return steps;
}

SetupJourney::SetupJourney(Session& session, Options options) : m_session(session), m_options(std::move(options)) {
  if (!m_options.avatarIDs.empty()) avatar = m_options.avatarIDs.front();
}

std::vector<SetupJourney::Step> SetupJourney::steps() const {
  return journey(m_options.mode, m_options.recovered, ownSteps(m_session.settings()));
}

std::string SetupJourney::continueTitle() const {
  const auto all = steps();
  // Only the last step gets the closing word. In a first run that is the ready step, otherwise the
  // last of the own steps.
  if (all.empty() || all.back() != step) return "Continue";
  switch (m_options.mode.kind) {
    case SetupMode::Kind::firstRun: return "Start";
    case SetupMode::Kind::newAssistant: return "Create";
    case SetupMode::Kind::edit: return "Save";
  }
  return "Continue";
}

bool SetupJourney::showsBack() const {
  const auto all = steps();
  return all.empty() || all.front() != step;
}

bool SetupJourney::showsCancel() const { return m_options.mode.kind != SetupMode::Kind::firstRun; }

// An edit whose id matches no assistant leaves `entry` empty and so goes on as a new assistant
// would.
void SetupJourney::load() {
  const AppSettings& settings = m_session.settings();
  std::optional<AssistantEntry> entry;
  switch (m_options.mode.kind) {
    case SetupMode::Kind::firstRun:
      step = Step::welcome;
      entry = settings.activeAssistant();
      break;
    case SetupMode::Kind::edit:
      for (const AssistantEntry& candidate : settings.assistants) {
        if (candidate.id == m_options.mode.assistantID) {
          entry = candidate;
          break;
        }
      }
      break;
    case SetupMode::Kind::newAssistant:
      break;
  }
  const auto& avatars = m_options.avatarIDs;
  // The catalogue's face for a stored id: the first face when the id names none.
  auto avatarFor = [&](const std::string& id) {
    if (avatars.empty() || contains(avatars, id)) return id;
    return avatars.front();
  };

  if (entry) {
    // The default name is shown as an empty field, so it does not look like a name the user chose.
    name = entry->name == AssistantProfile::defaultName ? std::string() : entry->name;
    avatar = avatarFor(entry->avatar);
    ownProjects.clear();
    for (const ProjectEntry& project : settings.projectsFor(entry->id)) ownProjects.insert(project.path);
    ownConnections.clear();
    for (const ConnectionEntry& connection : settings.connectionsFor(entry->id)) ownConnections.insert(connection.id);
    role = entry->role;
    accent = contains(m_options.accentIDs, entry->accent) ? entry->accent : std::string();
    return;
  }

  std::set<std::string> usedAvatars;
  std::set<std::string> usedAccents;
  for (const AssistantEntry& existing : settings.assistants) {
    // A stored id outside the catalogue counts as the first face, because that is the one shown
    // for it. With faces a, b and c, and assistants holding a and an unknown id, the new one gets
    // b.
    usedAvatars.insert(avatarFor(existing.avatar));
    usedAccents.insert(existing.accent);
  }
  const auto freeAvatar = std::ranges::find_if(avatars, [&](const std::string& id) { return !usedAvatars.contains(id); });
  // When all faces are taken the first is used again; a missing free accent gives an empty one
  // instead.
  avatar = freeAvatar != avatars.end() ? *freeAvatar : (avatars.empty() ? std::string() : avatars.front());
  const auto& accents = m_options.accentIDs;
  const auto freeAccent = std::ranges::find_if(accents, [&](const std::string& id) { return !usedAccents.contains(id); });
  accent = freeAccent != accents.end() ? *freeAccent : std::string();
}

void SetupJourney::advance() {
  if (step == Step::ready) {
    m_session.updateSettings([](AppSettings& settings) { settings.setupDone = true; });
    finish();
    return;
  }
  const auto own = ownSteps(m_session.settings());
  // The last own step depends on the settings: role when there are no projects or connections,
  // otherwise the later of those two.
  if (own.back() == step) save();
  // The step list is read again: saving may have changed the settings.
  const auto all = steps();
  const auto at = std::ranges::find(all, step);
  // A step that is no longer in the list ends the journey, just as the last one does.
  if (at == all.end() || std::next(at) == all.end()) {
    finish();
    return;
  }
  forward = true;
  moveTo(*std::next(at));
}

void SetupJourney::back() {
  const auto all = steps();
  if (all.empty()) return;
  auto at = std::ranges::find(all, step);
  // A step that has left the list is treated as the first, so going back lands there.
  if (at == all.end()) at = all.begin();
  forward = false;
  moveTo(at == all.begin() ? all.front() : *std::prev(at));
}

void SetupJourney::cancel() { finish(); }

void SetupJourney::moveTo(Step next) {
  // True when the model step is reached from either side, but not when it is already the current
  // one, so the proposal is not made again without a move.
  const bool arriving = next == Step::model && step != Step::model;
  step = next;
  if (arriving) modelStepShown();
}

void SetupJourney::modelStepShown() {
  if (m_options.mode.kind != SetupMode::Kind::firstRun) return;
  const AppSettings& settings = m_session.settings();
  const auto account = KeyAccount::name(settings, Edition::personal);
  const bool hasKey = account && m_session.storedKeys().contains(*account);
  // No proposal leaves the settings as they are, so an existing choice is not replaced.
  const auto proposal = QuickAIs::wizardDefault(settings, hasKey);
  if (!proposal) return;
  m_session.updateSettings([option = *proposal](AppSettings& copy) { QuickAIs::choose(option, copy); });
}

// Walks the settings and not the set, so the paths come in the settings' order and those no longer
// listed drop out. apply() needs that order when it compares the result with the full list.
std::vector<std::string> SetupJourney::tickedProjects() const {
  std::vector<std::string> paths;
  for (const ProjectEntry& project : m_session.settings().projects) {
    if (ownProjects.contains(project.path)) paths.push_back(project.path);
  }
  return paths;
}

std::vector<std::string> SetupJourney::tickedConnections() const {
  std::vector<std::string> ids;
  for (const ConnectionEntry& connection : m_session.settings().connections) {
    if (ownConnections.contains(connection.id)) ids.push_back(connection.id);
  }
  return ids;
}

bool SetupJourney::save() {
  switch (m_options.mode.kind) {
    case SetupMode::Kind::edit:
      apply(m_options.mode.assistantID);
      return true;
    case SetupMode::Kind::firstRun:
      apply(m_session.settings().activeAssistantID);
      return true;
    case SetupMode::Kind::newAssistant:
      break;
  }
  // The assistant has to exist first: the role, the accent and the two lists are all stored under
  // the id returned here.
  const std::string id = m_session.addAssistant(name, {}, avatar);
  const auto projects = tickedProjects();
  const auto connections = tickedConnections();
  m_session.updateAssistant(id, [&](AssistantEntry& entry) {
    entry.role = role;
    entry.accent = accent;
  });
  // Explicit lists even when all or nothing is ticked: a new assistant sees only what was
  // ticked, not what is added later.
  m_session.updateSettings([projects, connections, id](AppSettings& settings) {
    settings.assignProjects(projects, id);
    settings.assignConnections(connections, id);
  });
  return true;
}

// Writes the answers over an existing assistant. The project and connection lists are touched only
// if their step is part of the journey, so a question that was not asked changes nothing.
void SetupJourney::apply(const std::string& id) {
  m_session.updateAssistant(id, [&](AssistantEntry& entry) {
    entry.name = name;
    entry.avatar = avatar;
    entry.role = role;
    entry.accent = accent;
  });
  const auto all = steps();
  const AppSettings& settings = m_session.settings();
  if (contains(all, Step::projects)) {
    const auto ticked = tickedProjects();
    std::vector<std::string> everyPath;
    for (const ProjectEntry& project : settings.projects) everyPath.push_back(project.path);
    // An assistant that uses all keeps doing so (projects added later included) while all
    // stay ticked.
    if (settings.assignedProjectPaths(id) || ticked != everyPath) {
      m_session.updateSettings([ticked, id](AppSettings& copy) { copy.assignProjects(ticked, id); });
    }
  }
  if (contains(all, Step::connections)) {
    const auto ticked = tickedConnections();
    std::vector<std::string> everyID;
    for (const ConnectionEntry& connection : m_session.settings().connections) everyID.push_back(connection.id);
    // The same rule as for projects: no list is made while everything stays ticked.
    if (m_session.settings().assignedConnectionIDs(id) || ticked != everyID) {
      m_session.updateSettings([ticked, id](AppSettings& copy) { copy.assignConnections(ticked, id); });
    }
  }
}

void SetupJourney::turnOnMeetings() {
  m_session.updateSettings([](AppSettings& settings) { settings.meetingAlerts = true; });
}

void SetupJourney::finish() {
  // The callback may be left out of the options; the journey then simply ends without telling
  // anyone.
  if (m_options.finish) m_options.finish();
}

}  // namespace tovik
