/*
 * Builds edits that are later applied to an AppSettings record. Arguments are captured by value,
 * so a change can outlive the call that made it, while the settings are read only when it runs: a
 * change queued behind another sees the record that one left. Checks that need no settings, such
 * as the lengths in pronounce, happen at building time. Edits of the active assistant go through
 * onActive; the connection and project toggles go through toggle and inOrder.
 */
#include "TovikKit/session/SettingsChanges.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "AssistantCore/Text.h"

namespace tovik::SettingsChanges {

namespace {

constexpr size_t kProjectNotesLimit = 4000;
constexpr size_t kPronunciationLimit = 60;

// Writes the active assistant back in place.
Change onActive(std::function<void(AssistantEntry&)> edit) {
  // The active assistant is looked up when the change runs, so a switch made since it was built
  // directs the edit to the new one.
  return [edit = std::move(edit)](AppSettings& settings) {
    AssistantEntry entry = settings.activeAssistant();
    edit(entry);
    settings.setActiveAssistant(std::move(entry));
  };
}

// The ids of `all` in their order that `chosen` holds.
template <typename Entry, typename Key>
std::vector<std::string> inOrder(const std::vector<Entry>& all, Key key, const std::vector<std::string>& chosen) {
  std::vector<std::string> out;
  for (const Entry& entry : all) {
    const std::string& id = entry.*key;
    // With a, b, c in `all` and c, x, a in `chosen` the result is a, c: unknown ids vanish, and
    // the second search keeps an id that repeats in `all` from being listed twice.
    if (std::ranges::find(chosen, id) != chosen.end() && std::ranges::find(out, id) == out.end()) out.push_back(id);
  }
  return out;
}

// Switching on may add an id the list already holds; inOrder collapses the pair afterwards.
// Switching off removes every copy.
void toggle(std::vector<std::string>& list, bool on, const std::string& id) {
  if (on) {
    list.push_back(id);
  } else {
    std::erase(list, id);
  }
}

}  // namespace

Change skinColour(SkinColour which, double red, double green, double blue) {
  return [=](AppSettings& settings) {
    // Tested before clamping, because std::clamp would turn an infinity into 0 or 1 and let a NaN
    // through.
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue)) return;
    std::vector<double> colour{std::clamp(red, 0.0, 1.0), std::clamp(green, 0.0, 1.0), std::clamp(blue, 0.0, 1.0)};
    (which == SkinColour::accent ? settings.customSkin.accent : settings.customSkin.background) = std::move(colour);
  };
}

int shownIdleSeconds(int stored) {
  constexpr std::array kChoices{30, 60, 120, 300, 600, 1800};
  // A stored 90 is no choice here and shows as 60, not as the nearest one.
  return std::ranges::find(kChoices, stored) != kChoices.end() ? stored : 60;
}

int shownLeadMinutes(int stored) {
  constexpr std::array kChoices{5, 10, 15, 20, 30};
  return std::ranges::find(kChoices, stored) != kChoices.end() ? stored : 10;
}

Change neverIdle(bool on) {
  return [on](AppSettings& settings) { settings.hideWhenIdle = !on; };
}

Change backend(BackendKind kind) {
  return [kind](AppSettings& settings) {
    settings.backend = std::string(Backends::rawValue(kind));
    // The model is replaced along with the kind, even when the same kind is picked again, so a
    // model chosen by hand does not survive this change.
    settings.model = std::string(Backends::defaultModel(kind));
  };
}

Change removeAlwaysAllowed(std::string name) {
  return [name = std::move(name)](AppSettings& settings) { std::erase(settings.alwaysAllowedTools, name); };
}

Change projectNotes(std::string project, std::string text, bool trimmed) {
  return [project = std::move(project), text = std::move(text), trimmed](AppSettings& settings) {
    for (ProjectEntry& entry : settings.projects) {
      if (entry.name != project) continue;
      // Trimmed before the cut, so blanks at the start don't use up the limit. The project's name
      // is matched exactly here, case included, unlike in rememberNote.
      entry.notes = text::prefix(trimmed ? text::trimWhitespace(text) : text, kProjectNotesLimit);
      return;
    }
  };
}

Change flipSpeakReplies() {
  // Flips the value found when the change runs, so two flips in a row cancel out.
  return [](AppSettings& settings) { settings.speakReplies = !settings.speakReplies; };
}

Change removeConnection(std::string id) {
  return [id = std::move(id)](AppSettings& settings) {
    std::erase_if(settings.connections, [&](const ConnectionEntry& entry) { return entry.id == id; });
  };
}

Change setConnectionEnabled(std::string id, bool enabled) {
  return [id = std::move(id), enabled](AppSettings& settings) {
    const auto found =
        std::ranges::find_if(settings.connections, [&](const ConnectionEntry& entry) { return entry.id == id; });
    if (found != settings.connections.end()) found->enabled = enabled;
  };
}

Change foundJiraSite(std::string site) {
  return [site = std::move(site)](AppSettings& settings) {
    // Tested when the change runs, so a site entered in the meantime is kept.
    if (text::trimWhitespace(settings.jiraSite).empty()) settings.jiraSite = site;
  };
}

std::expected<Change, NotesError> pronounce(std::string_view word, std::string_view sound) {
  std::string w = text::trimWhitespace(word);
  std::string s = text::trimWhitespace(sound);
  if (w.empty()) return std::unexpected(NotesError::empty());
  // Measured after trimming and in characters, not bytes; exactly 60 still passes.
  if (text::characterCount(w) > kPronunciationLimit || text::characterCount(s) > kPronunciationLimit) {
    return std::unexpected(NotesError::full());
  }
  return Change([w = std::move(w), s = std::move(s)](AppSettings& settings) {
    const std::string lower = text::lowercased(w);
    // Keys differing only in case are separate entries, so all of them go first: saving "Qt" drops
    // both "QT" and "qt" and leaves one spelling.
    std::erase_if(settings.pronunciations, [&](const auto& entry) { return text::lowercased(entry.first) == lower; });
    if (!s.empty()) settings.pronunciations[w] = s;
  });
}

Change rememberNote(std::string note, std::optional<std::string> project, std::string assistantID) {
  return [note = std::move(note), project = std::move(project), assistantID = std::move(assistantID)](AppSettings& settings) {
    const auto appendTo = [&](std::string& notes) {
      // When appending yields nothing, the notes stay as they were.
      if (auto appended = AssistantNotes::appending(note, notes)) notes = std::move(*appended);
    };
    if (project) {
      const std::string wanted = text::lowercased(*project);
      const auto named = [&](const ProjectEntry& entry) { return text::lowercased(entry.name) == wanted; };
      // The path tells apart projects whose names match. If "Site" and "site" both exist and the
      // assistant may use only the second, the note goes to the second although the first comes
      // earlier in the settings.
      std::optional<std::string> path;
      for (const ProjectEntry& entry : settings.projectsFor(assistantID)) {
        if (named(entry)) {
          path = entry.path;
          break;
        }
      }
      for (ProjectEntry& entry : settings.projects) {
        if (path ? entry.path == *path && named(entry) : named(entry)) return appendTo(entry.notes);
      }
      // A project that isn't found ends the change here; the note does not fall back to the
      // assistant's notes.
      return;
    }
    for (AssistantEntry& entry : settings.assistants) {
      if (entry.id == assistantID) return appendTo(entry.notes);
    }
  };
}

Change assistantName(std::string typed) {
  return onActive([name = AssistantProfile::cleanName(typed)](AssistantEntry& entry) { entry.name = name; });
}

std::optional<Change> roleChoice(std::string choice) {
  if (choice == "own") return std::nullopt;
  // Stays empty when no template has the id, which is what clears the role.
  std::string role;
  for (const RoleTemplate& entry : AssistantRoles::templates()) {
    if (entry.id == choice) role = entry.text;
  }
  return onActive([role = std::move(role)](AssistantEntry& entry) { entry.role = role; });
}

Change roleText(std::string text) {
  return onActive([role = text::prefix(text, AssistantRoles::limit)](AssistantEntry& entry) { entry.role = role; });
}

Change notesText(std::string text) {
  return onActive([notes = text::prefix(text, AssistantNotes::limit)](AssistantEntry& entry) { entry.notes = notes; });
}

Change connectionChoice(std::string assistantID, bool on, std::string connectionID) {
  return [assistantID = std::move(assistantID), on, connectionID = std::move(connectionID)](AppSettings& settings) {
    std::vector<std::string> ids;
    // Starts from what the assistant has now, so toggling one connection keeps the others: with A
    // and C on, switching on B assigns A, B, C if the settings list them in that order.
    for (const ConnectionEntry& entry : settings.connectionsFor(assistantID)) ids.push_back(entry.id);
    toggle(ids, on, connectionID);
    settings.assignConnections(inOrder(settings.connections, &ConnectionEntry::id, ids), assistantID);
  };
}

Change projectChoice(std::string assistantID, bool on, std::string projectPath) {
  return [assistantID = std::move(assistantID), on, projectPath = std::move(projectPath)](AppSettings& settings) {
    std::vector<std::string> paths;
    // Projects are told apart by path, as names may repeat. A path that settings.projects lacks is
    // dropped by inOrder.
    for (const ProjectEntry& entry : settings.projectsFor(assistantID)) paths.push_back(entry.path);
    toggle(paths, on, projectPath);
    settings.assignProjects(inOrder(settings.projects, &ProjectEntry::path, paths), assistantID);
  };
}

}  // namespace tovik::SettingsChanges
