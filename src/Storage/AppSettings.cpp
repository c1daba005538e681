/*
 * Converts the settings record to and from JSON and keeps the rules that tie assistants, chats,
 * projects and connections together by ID. Reading lays stored fields over a fresh AppSettings and
 * ends with at least one assistant and an active ID that names one of them. The per-assistant
 * getters and setters work on a copy from activeAssistant(), which setActiveAssistant() stores
 * back by ID. Reading does not match chats against assistants: repairSessions() does that, so call
 * it after a read and after adding or removing assistants. Nothing here locks or touches the disk.
 */
#include "Storage/AppSettings.h"

#include <algorithm>
#include <set>

#include "AssistantCore/UUID.h"
#include "Storage/LenientJSON.h"
#include "Storage/OrderedJSONWriter.h"

namespace tovik {

using detail::flagAt;
using detail::recordsAt;
using detail::take;
using detail::textAt;
using detail::textMapAt;
using detail::textsAt;
using detail::wholeNumberAt;

namespace {

JSONValue textList(const std::vector<std::string>& texts) {
  JSONValue::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return JSONValue(std::move(out));
}

JSONValue textMap(const std::map<std::string, std::string>& map) {
  JSONValue::Object out;
  for (const auto& [k, v] : map) out.emplace(k, JSONValue(v));
  return JSONValue(std::move(out));
}

// An empty list still writes its key, with an empty array.
template <class T>
void writeRecords(OrderedJSONWriter& out, std::string_view key, const std::vector<T>& records) {
  out.key(key);
  out.beginArray();
  for (const auto& r : records) r.write(out);
  out.endArray();
}

AssistantEntry defaultAssistant() { return AssistantEntry(AppSettings::firstAssistantID, "Tovik", "", {}, "", ""); }

// `key` is a predicate, not a value. The result is a const or a changeable iterator depending on
// `list`, and equals end() when nothing matches.
template <class List, class Key>
auto findFirst(List& list, Key key) {
  return std::find_if(list.begin(), list.end(), key);
}

}  // namespace

// ---- JSON form ----

std::expected<AppSettings, JSONError> AppSettings::fromJSON(const JSONValue& json) {
  // Only a top level that is no object is refused here; the field reads below return no error from
  // this function.
  if (!json.isObject()) return std::unexpected(JSONError{"settings: not an object"});
  AppSettings s;
  take(s.backend, textAt(json, "backend"));
  take(s.model, textAt(json, "model"));
  take(s.ollamaBaseURL, textAt(json, "ollamaBaseURL"));
  take(s.openAIBaseURL, textAt(json, "openAIBaseURL"));
  take(s.askBeforeEveryTool, flagAt(json, "askBeforeEveryTool"));
  take(s.askFirstForActions, flagAt(json, "askFirstForActions"));
  take(s.alwaysAllowedTools, textsAt(json, "alwaysAllowedTools"));
  take(s.activePersonaID, textAt(json, "activePersonaID"));
  take(s.hotKeyPreset, textAt(json, "hotKeyPreset"));
  take(s.captureKeyPreset, textAt(json, "captureKeyPreset"));
  take(s.speechRecognizer, textAt(json, "speechRecognizer"));
  take(s.whisperModel, textAt(json, "whisperModel"));
  take(s.speakReplies, flagAt(json, "speakReplies"));
  take(s.speakingVoice, textAt(json, "speakingVoice"));
  take(s.naturalVoice, flagAt(json, "naturalVoice"));
  take(s.pronunciations, textMapAt(json, "pronunciations"));
  take(s.memoryFolder, textAt(json, "memoryFolder"));
  take(s.memoryInICloud, flagAt(json, "memoryInICloud"));
  take(s.memoryKeyChosen, flagAt(json, "memoryKeyChosen"));
  take(s.projects, recordsAt<ProjectEntry>(json, "projects", ProjectEntry::fromJSON));
  take(s.sessions, recordsAt<ChatSessionEntry>(json, "sessions", ChatSessionEntry::fromJSON));
  take(s.activeSessionID, textAt(json, "activeSessionID"));
  take(s.setupDone, flagAt(json, "setupDone"));
  take(s.showToolDetails, flagAt(json, "showToolDetails"));
  take(s.showOrb, flagAt(json, "showOrb"));
  take(s.hideWhenIdle, flagAt(json, "hideWhenIdle"));
  take(s.idleSeconds, wholeNumberAt(json, "idleSeconds"));
  take(s.orbGlow, textAt(json, "orbGlow"));
  take(s.skin, textAt(json, "skin"));
  // A custom skin that does not parse is passed over and the one from the fresh record stays, so a
  // bad skin cannot cost the user the other settings.
  if (const JSONValue* skin = json.get("customSkin")) {
    if (auto read = CustomSkinEntry::fromJSON(*skin)) s.customSkin = std::move(*read);
  }
  take(s.orbLively, flagAt(json, "orbLively"));
  take(s.meetingAlerts, flagAt(json, "meetingAlerts"));
  take(s.meetingLeadMinutes, wholeNumberAt(json, "meetingLeadMinutes"));
  take(s.morningBrief, flagAt(json, "morningBrief"));
  take(s.meetingOfferDismissed, flagAt(json, "meetingOfferDismissed"));
  take(s.lastBriefDay, textAt(json, "lastBriefDay"));
  take(s.jiraSite, textAt(json, "jiraSite"));
  take(s.connections, recordsAt<ConnectionEntry>(json, "connections", ConnectionEntry::fromJSON));
  take(s.presetClientIDs, textMapAt(json, "presetClientIDs"));

  // Assistants fall back to none here, so that the older form can be carried over.
  auto read = recordsAt<AssistantEntry>(json, "assistants", AssistantEntry::fromJSON);
  // The fresh record's own list goes first; otherwise a missing "assistants" key would look like a
  // stored list and the older form below would not be read.
  s.assistants.clear();
  if (read) {
    std::set<std::string, std::less<>> seen;
    for (auto& a : *read) {
      // Lookups by ID take the first match, so a later entry with the same ID could not be
      // reached. Stored IDs a, "", a, b leave a and b, with the first a winning. The set copies
      // the ID before the entry is moved.
      if (a.id.empty() || !seen.insert(a.id).second) continue;
      s.assistants.push_back(std::move(a));
    }
  }
  // Also reached when the list was there but each entry was dropped, so from here on there is an
  // assistant and front() below is valid.
  if (s.assistants.empty()) {
    // The form from before several assistants; its name is taken as stored.
    AssistantEntry carried = defaultAssistant();
    take(carried.name, textAt(json, "assistantName"));
    take(carried.notes, textAt(json, "assistantNotes"));
    take(carried.enabledSkills, textsAt(json, "enabledSkills"));
    s.assistants.push_back(std::move(carried));
  }
  s.activeAssistantID = textAt(json, "activeAssistantID").value_or("");
  // An ID that no assistant has, the empty one of a missing key included, becomes the first
  // assistant's.
  if (std::none_of(s.assistants.begin(), s.assistants.end(),
                   [&](const AssistantEntry& a) { return a.id == s.activeAssistantID; })) {
    s.activeAssistantID = s.assistants.front().id;
  }
  return s;
}

std::expected<AppSettings, JSONError> AppSettings::fromJSONText(std::string_view text) {
  auto json = JSONValue::parse(text);
  if (!json) return std::unexpected(json.error());
  return fromJSON(*json);
}

// The keys must stay the same as those fromJSON() reads, or a setting is lost on the next start.
// Assistants are written as a list only; the older single-assistant keys are not written again, so
// a carried-over assistant is stored in the newer form from the first save.
std::expected<std::string, JSONError> AppSettings::toJSONText() const {
  OrderedJSONWriter out;
  out.beginObject();
  out.member("backend", backend);
  out.member("model", model);
  out.member("ollamaBaseURL", ollamaBaseURL);
  out.member("openAIBaseURL", openAIBaseURL);

  out.member("askBeforeEveryTool", askBeforeEveryTool);
  out.member("askFirstForActions", askFirstForActions);
  out.member("alwaysAllowedTools", textList(alwaysAllowedTools));
  out.member("activePersonaID", activePersonaID);

  out.member("hotKeyPreset", hotKeyPreset);
  out.member("captureKeyPreset", captureKeyPreset);
  out.member("speechRecognizer", speechRecognizer);
  out.member("whisperModel", whisperModel);
  out.member("speakReplies", speakReplies);
  out.member("speakingVoice", speakingVoice);
  out.member("naturalVoice", naturalVoice);
  out.member("pronunciations", textMap(pronunciations));

  out.member("memoryFolder", memoryFolder);
  out.member("memoryInICloud", memoryInICloud);
  out.member("memoryKeyChosen", memoryKeyChosen);
  writeRecords(out, "projects", projects);
  writeRecords(out, "assistants", assistants);
  out.member("activeAssistantID", activeAssistantID);

  out.member("setupDone", setupDone);
  out.member("showToolDetails", showToolDetails);
  out.member("showOrb", showOrb);
  out.member("hideWhenIdle", hideWhenIdle);
  out.member("idleSeconds", idleSeconds);
  out.member("orbGlow", orbGlow);
  out.member("skin", skin);
  out.key("customSkin");
  // The key is already in the writer at this point, so a failure gives up the whole text rather
  // than returning half an object.
  if (auto written = customSkin.write(out); !written) return std::unexpected(written.error());
  out.member("orbLively", orbLively);
  out.member("jiraSite", jiraSite);

  out.member("meetingAlerts", meetingAlerts);
  out.member("meetingLeadMinutes", meetingLeadMinutes);
  out.member("morningBrief", morningBrief);
  out.member("meetingOfferDismissed", meetingOfferDismissed);
  out.member("lastBriefDay", lastBriefDay);
  writeRecords(out, "connections", connections);
  out.member("presetClientIDs", textMap(presetClientIDs));

  writeRecords(out, "sessions", sessions);
  out.member("activeSessionID", activeSessionID);
  out.endObject();
  return out.take();
}

// ---- The active assistant ----

AssistantEntry AppSettings::activeAssistant() const {
  // Gives a copy and cannot fail: the active ID's assistant, else the first, else a made-up
  // default that is not stored. Changes to the copy are lost unless they go through
  // setActiveAssistant().
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == activeAssistantID; });
  if (it != assistants.end()) return *it;
  if (!assistants.empty()) return assistants.front();
  return defaultAssistant();
}

// Matches by the entry's own ID, not by activeAssistantID, which it leaves alone. An unknown ID is
// appended, which is how the made-up default gets stored when the list was empty.
void AppSettings::setActiveAssistant(AssistantEntry entry) {
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == entry.id; });
  if (it != assistants.end()) {
    *it = std::move(entry);
  } else {
    assistants.push_back(std::move(entry));
  }
}

std::string AppSettings::assistantName() const { return activeAssistant().name; }
// This and the setters below change one field of the copy and store the whole entry back. With a
// stale active ID the copy is the first assistant and carries that one's ID, so the first
// assistant is the one changed.
void AppSettings::setAssistantName(std::string name) {
  auto entry = activeAssistant();
  entry.name = std::move(name);
  setActiveAssistant(std::move(entry));
}
std::string AppSettings::assistantNotes() const { return activeAssistant().notes; }
void AppSettings::setAssistantNotes(std::string notes) {
  auto entry = activeAssistant();
  entry.notes = std::move(notes);
  setActiveAssistant(std::move(entry));
}
std::string AppSettings::assistantRole() const { return activeAssistant().role; }
void AppSettings::setAssistantRole(std::string role) {
  auto entry = activeAssistant();
  entry.role = std::move(role);
  setActiveAssistant(std::move(entry));
}
std::vector<std::string> AppSettings::enabledSkills() const { return activeAssistant().enabledSkills; }
void AppSettings::setEnabledSkills(std::vector<std::string> skills) {
  auto entry = activeAssistant();
  entry.enabledSkills = std::move(skills);
  setActiveAssistant(std::move(entry));
}

// Both pass the ID of the assistant actually found, not activeAssistantID: a stale ID would match
// no assistant, and projectsFor() would then give the full list instead of the first assistant's
// share.
std::vector<ProjectEntry> AppSettings::visibleProjects() const { return projectsFor(activeAssistant().id); }
std::vector<ConnectionEntry> AppSettings::visibleConnections() const { return connectionsFor(activeAssistant().id); }

// ---- Queries ----

std::optional<std::vector<std::string>> AppSettings::assignedProjectPaths(std::string_view assistantID) const {
  // None has two sources, an unknown assistant and one without a list of its own. An empty list is
  // different: it assigns no project at all.
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == assistantID; });
  if (it == assistants.end()) return std::nullopt;
  return it->projectPaths;
}

// Without an assigned list the result is the full project list. Otherwise it follows the order of
// `projects`, and assigned paths without a project are skipped: projects A, B, C with the list C,
// X, A give A, C.
std::vector<ProjectEntry> AppSettings::projectsFor(std::string_view assistantID) const {
  auto assigned = assignedProjectPaths(assistantID);
  if (!assigned) return projects;
  std::vector<ProjectEntry> out;
  for (const auto& p : projects) {
    if (std::find(assigned->begin(), assigned->end(), p.path) != assigned->end()) out.push_back(p);
  }
  return out;
}

// Must agree with projectsFor(): an assistant without a list reads each project, so it is named
// for any path, even one that is not among `projects`.
std::vector<std::string> AppSettings::assistantNamesReading(std::string_view projectPath) const {
  std::vector<std::string> out;
  for (const auto& a : assistants) {
    if (!a.projectPaths || std::find(a.projectPaths->begin(), a.projectPaths->end(), projectPath) !=
                               a.projectPaths->end()) {
      out.push_back(a.name);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> AppSettings::assignedConnectionIDs(std::string_view assistantID) const {
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == assistantID; });
  if (it == assistants.end()) return std::nullopt;
  return it->connectionIDs;
}

// The same rule as projectsFor(), matched by connection ID: no list means no limit, an empty list
// means none.
std::vector<ConnectionEntry> AppSettings::connectionsFor(std::string_view assistantID) const {
  auto assigned = assignedConnectionIDs(assistantID);
  if (!assigned) return connections;
  std::vector<ConnectionEntry> out;
  for (const auto& c : connections) {
    if (std::find(assigned->begin(), assigned->end(), c.id) != assigned->end()) out.push_back(c);
  }
  return out;
}

// The counterpart of connectionsFor(): an assistant without a list counts as using the connection.
std::vector<std::string> AppSettings::assistantNamesUsing(std::string_view connectionID) const {
  std::vector<std::string> out;
  for (const auto& a : assistants) {
    if (!a.connectionIDs || std::find(a.connectionIDs->begin(), a.connectionIDs->end(), connectionID) !=
                                a.connectionIDs->end()) {
      out.push_back(a.name);
    }
  }
  return out;
}

// ---- Changes ----

std::string AppSettings::addAssistant(std::string name, std::vector<std::string> skills, std::string avatar,
                                      std::string id) {
  // The ID must be new, because lookups stop at the first match and reading drops the later entry.
  // It is copied, not moved, since it is also returned. The new assistant is not made active and
  // has no chat until openSession() or repairSessions() gives it one.
  assistants.emplace_back(id, std::move(name), "", std::move(skills), std::move(avatar), "");
  return id;
}

// Returns false and changes nothing for an unknown ID or for the last assistant, so a list that
// had an assistant keeps one.
bool AppSettings::removeAssistant(std::string_view id) {
  if (assistants.size() < 2) return false;
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == id; });
  if (it == assistants.end()) return false;
  // Copied before the erase, as `id` may be a view into the very entry that goes, and the ID is
  // still needed below.
  const std::string removed = it->id;
  assistants.erase(it);

  std::vector<ChatSessionEntry> others;
  for (const auto& s : sessions) {
    if (s.assistantID != removed) others.push_back(s);
  }
  // With no chat of another assistant, the chats stay for the repair that follows.
  if (!others.empty()) sessions = std::move(others);
  // The active chat may have gone with its assistant. activate() then picks the first one left and
  // moves the active assistant along with it.
  if (!sessions.empty() &&
      std::none_of(sessions.begin(), sessions.end(), [&](const ChatSessionEntry& s) { return s.id == activeSessionID; })) {
    activate(sessions.front().id);
  }
  // Needed when the chats stayed. With assistants A and B and chats of B only, removing B leaves
  // the chats and makes A active here; repairSessions() then drops B's chats and opens one for A.
  if (activeAssistantID == removed) activeAssistantID = assistants.front().id;
  return true;
}

// Replaces the list as a whole, and an unknown assistant is ignored. An empty `paths` leaves the
// assistant with no projects, not with the unlimited view it has without a list.
void AppSettings::assignProjects(std::vector<std::string> paths, std::string_view assistantID) {
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == assistantID; });
  if (it != assistants.end()) it->projectPaths = std::move(paths);
}

void AppSettings::assignConnections(std::vector<std::string> ids, std::string_view assistantID) {
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == assistantID; });
  if (it != assistants.end()) it->connectionIDs = std::move(ids);
}

void AppSettings::giveProjectToActiveAssistant(std::string_view path) {
  // activeAssistant() returns a copy, so the stored entry is looked up again by its ID to be
  // changed in place.
  const std::string activeID = activeAssistant().id;
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == activeID; });
  // An assistant without a list already sees the project. Starting a list here would narrow its
  // view to this one project.
  if (it == assistants.end() || !it->projectPaths) return;
  auto& list = *it->projectPaths;
  if (std::find(list.begin(), list.end(), path) == list.end()) list.emplace_back(path);
}

// Works as for projects: a connection is added once, and only to an assistant that has a list.
void AppSettings::giveConnectionToActiveAssistant(std::string_view connectionID) {
  const std::string activeID = activeAssistant().id;
  auto it = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == activeID; });
  if (it == assistants.end() || !it->connectionIDs) return;
  auto& list = *it->connectionIDs;
  if (std::find(list.begin(), list.end(), connectionID) == list.end()) list.emplace_back(connectionID);
}

// A chat takes its assistant's own ID while no chat has it, and the proposed one after that: the
// first chat of "a1" is "a1", the next gets `proposedID`. That one is not checked against the
// chats, so it must be unused. The new chat is not made active.
std::string AppSettings::openSession(std::string_view assistantID, std::string_view proposedID) {
  const bool taken =
      std::any_of(sessions.begin(), sessions.end(), [&](const ChatSessionEntry& s) { return s.id == assistantID; });
  std::string id(taken ? proposedID : assistantID);
  sessions.push_back(ChatSessionEntry{id, std::string(assistantID)});
  return id;
}

// Sets the chat and its assistant together, so the active pair stays matched. An unknown chat
// leaves both as they were.
void AppSettings::activate(std::string_view sessionID) {
  auto it = findFirst(sessions, [&](const ChatSessionEntry& s) { return s.id == sessionID; });
  if (it == sessions.end()) return;
  activeSessionID = it->id;
  activeAssistantID = it->assistantID;
}

// Refuses to close the last chat. It may still take an assistant's only one, which
// repairSessions() makes up for.
bool AppSettings::closeSession(std::string_view sessionID) {
  if (sessions.size() < 2) return false;
  auto it = findFirst(sessions, [&](const ChatSessionEntry& s) { return s.id == sessionID; });
  if (it == sessions.end()) return false;
  const std::string closed = it->id;
  const size_t position = static_cast<size_t>(it - sessions.begin());
  sessions.erase(it);
  if (activeSessionID != closed) return true;
  // The chat that moved into the gap becomes active, or the new last one. Closing position 0 of 3
  // picks the former second chat; closing position 2 of 3 gives min(2, 1) = 1. Through activate(),
  // this can switch the assistant too.
  const size_t next = std::min(position, sessions.size() - 1);
  activate(std::string(sessions[next].id));
  return true;
}

// The order matters: chats are sorted out first, then each assistant is given one, and only then
// is the active pair chosen from what is left.
void AppSettings::repairSessions() {
  auto hasAssistant = [&](std::string_view id) {
    return std::any_of(assistants.begin(), assistants.end(), [&](const AssistantEntry& a) { return a.id == id; });
  };
  std::set<std::string, std::less<>> seen;
  std::vector<ChatSessionEntry> kept;
  for (auto& s : sessions) {
    // Tested before the ID is noted as seen, so a chat whose assistant is gone cannot push out a
    // good chat with the same ID.
    if (!hasAssistant(s.assistantID)) continue;
    if (!seen.insert(s.id).second) continue;
    kept.push_back(std::move(s));
  }
  sessions = std::move(kept);

  // With no chat left, each assistant gets one under its own ID, and the loop below finds nothing
  // to add.
  if (sessions.empty()) {
    for (const auto& a : assistants) sessions.push_back(ChatSessionEntry{a.id, a.id});
  }
  for (const auto& a : assistants) {
    const bool hasChat = std::any_of(sessions.begin(), sessions.end(),
                                     [&](const ChatSessionEntry& s) { return s.assistantID == a.id; });
    if (!hasChat) openSession(a.id, newUUID());
  }

  // The assistant wins over the chat: a stale ID is settled first, and an active chat that belongs
  // to someone else is then swapped for the assistant's first one.
  activeAssistantID = activeAssistant().id;
  if (std::any_of(sessions.begin(), sessions.end(), [&](const ChatSessionEntry& s) {
        return s.id == activeSessionID && s.assistantID == activeAssistantID;
      })) {
    return;
  }
  auto first = findFirst(sessions, [&](const ChatSessionEntry& s) { return s.assistantID == activeAssistantID; });
  if (first != sessions.end()) {
    activeSessionID = first->id;
  } else {
    // Reached only when there are no assistants, since the loop above gave each one a chat. The
    // chat then goes to the default's ID.
    activeSessionID = openSession(activeAssistantID, newUUID());
  }
}

// Call after the active assistant has changed, with the ID of the one before; if they are the
// same, nothing happens.
void AppSettings::carryBackend(std::string_view previousAssistantID) {
  if (activeAssistant().id == previousAssistantID) return;
  auto previous = findFirst(assistants, [&](const AssistantEntry& a) { return a.id == previousAssistantID; });
  if (previous != assistants.end()) {
    // Saved before the fields are overwritten below. Going from A on model m1 to B with a stored
    // m2, A remembers m1 and m2 takes over; if B has stored no choice, m1 simply stays in use.
    previous->backendChoice = BackendChoice{backend, model, ollamaBaseURL, openAIBaseURL};
  }
  if (auto choice = activeAssistant().backendChoice) {
    backend = choice->backend;
    model = choice->model;
    ollamaBaseURL = choice->ollamaBaseURL;
    openAIBaseURL = choice->openAIBaseURL;
  }
}

}  // namespace tovik
