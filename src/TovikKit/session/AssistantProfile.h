#pragma once
// The text an assistant's part of the system prompt is made from: the base prompt, its
// composition with the role, enabled skills (personas), notes and projects, name cleaning,
// the choice of enabled skills, the ready-made role templates, and appending to notes.
// Pure functions and constants; safe from any thread. Lengths count user-perceived
// characters.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PackKit/PackLoader.h"
#include "Storage/AppSettings.h"

namespace tovik {

namespace AssistantProfile {

inline constexpr std::string_view defaultName = "Tovik";
inline constexpr std::string_view everydayID = "com.tovik.general/assistant";
inline constexpr std::string_view codeID = "com.tovik.developer/developer";

struct Composed {
  std::string system;
  std::vector<std::string> tools;  // first-seen order, no repeats
  bool operator==(const Composed&) const = default;
};

// Line breaks become spaces, surrounding spaces go, at most 30 characters; "Tovik" when blank.
std::string cleanName(std::string_view name);
// "You are <name>, ..." and the fixed guidance paragraphs.
std::string basePrompt(std::string_view name);
// Base prompt, role, one section per skill, notes, and the projects when a skill offers
// "project_search"; and the skills' tool names.
Composed compose(std::string_view name, const std::vector<Persona>& skills, std::string_view role,
                 std::string_view notes, const std::vector<ProjectEntry>& projects);
// The personas of `available` that are built in or enabled for the active assistant, in
// order; the first available persona alone when none is; empty when none is available.
std::vector<Persona> enabledSkills(const AppSettings& settings, const std::vector<Persona>& available);

}  // namespace AssistantProfile

struct RoleTemplate {
  std::string id;
  std::string name;
  std::string summary;
  std::string text;
  bool operator==(const RoleTemplate&) const = default;
};

namespace AssistantRoles {

inline constexpr size_t limit = 1500;

// Personal, Journal, Work, Coder, Communicator, Researcher, Planner, Writer, Tutor.
const std::vector<RoleTemplate>& templates();
// Trimmed, cut to 1,500 characters, trimmed again.
std::string clean(std::string_view role);
// The first template whose text is the cleaned role, or none.
std::optional<RoleTemplate> templateMatching(std::string_view role);

}  // namespace AssistantRoles

struct NotesError {
  enum class Kind { unknownProject, empty, full, notReady };
  Kind kind = Kind::empty;
  std::string text;  // unknownProject: the whole sentence

  static NotesError unknownProject(std::string sentence) { return {Kind::unknownProject, std::move(sentence)}; }
  static NotesError empty() { return {Kind::empty, {}}; }
  static NotesError full() { return {Kind::full, {}}; }
  static NotesError notReady() { return {Kind::notReady, {}}; }

  // The sentence for the user (and the model).
  std::string message() const;
  bool operator==(const NotesError&) const = default;
};

namespace AssistantNotes {

inline constexpr size_t limit = 4000;

// The notes with one more "- " line made of `note` on one line. Errors: empty (nothing left
// of the note), full (the result would pass 4,000 characters).
[[nodiscard]] std::expected<std::string, NotesError> appending(std::string_view note, std::string_view notes);

}  // namespace AssistantNotes

}  // namespace tovik
