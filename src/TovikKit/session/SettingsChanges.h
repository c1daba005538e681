#pragma once
// The changes that controls and operations hand to Session::updateSettings, for those whose
// edit is more than setting one field to the control's value. Each returns the change: a
// function that edits the working copy in place. Pure; safe from any thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Storage/AppSettings.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/BackendKind.h"

namespace tovik::SettingsChanges {

using Change = std::function<void(AppSettings&)>;

// ---- Settings window ----
enum class SkinColour { accent, background };
// A colour picked for the own skin, as sRGB red, green and blue, each clamped to 0...1. A
// colour with no sRGB form reaches here as components that are not finite: nothing changes.
Change skinColour(SkinColour which, double red, double green, double blue);
// What the idle and heads-up pickers show: a stored value that is none of their choices
// shows as 60 seconds / 10 minutes (nothing is written until the user picks).
int shownIdleSeconds(int stored);
int shownLeadMinutes(int stored);
// "Never turn into the orb by itself": the toggle shows the opposite of hideWhenIdle.
Change neverIdle(bool on);
// The "Backend" picker: the kind and its default model (empty for kinds listing their own).
Change backend(BackendKind kind);
// "Remove" beside an always-allowed tool: every entry with that name goes.
Change removeAlwaysAllowed(std::string name);
// A project's notes edited in its row (or saved from the notes sheet when `trimmed`): the
// first project of that name gets the text cut to 4,000 characters.
Change projectNotes(std::string project, std::string text, bool trimmed = false);

// ---- Chats, connections, the shell ----
// The chat window's speaker button flips speakReplies.
Change flipSpeakReplies();
// Removes every connection with the id.
Change removeConnection(std::string id);
// Switches the first connection with the id on or off.
Change setConnectionEnabled(std::string id, bool enabled);
// The Jira site found in a service's answer; only an empty or blank site is filled.
Change foundJiraSite(std::string site);
// How a word is said: the word's entry (any letter case) is replaced; an empty sound only
// removes it. Word and sound are trimmed. Errors: empty word, word or sound over 60
// characters (NotesError::empty / full).
[[nodiscard]] std::expected<Change, NotesError> pronounce(std::string_view word, std::string_view sound);

// A note kept in the settings: appended to the notes of the project of that name (ignoring
// case; first among the projects `assistantID` may use, then among all) or, without a
// project, to the notes of the assistant with `assistantID`. An unknown project or assistant,
// or a note that cannot be appended, changes nothing.
Change rememberNote(std::string note, std::optional<std::string> project, std::string assistantID);

// ---- Assistant edits (all of the active assistant) ----
Change assistantName(std::string typed);
// The role picker: "own" keeps the role (none: no change at all), a template id sets the
// template's text, anything else empties it.
std::optional<Change> roleChoice(std::string choice);
// The role and notes editors: the text cut to its limit, not trimmed.
Change roleText(std::string text);
Change notesText(std::string text);
// A connection's or project's toggle for an assistant: always leaves an explicit list in the
// settings' order.
Change connectionChoice(std::string assistantID, bool on, std::string connectionID);
Change projectChoice(std::string assistantID, bool on, std::string projectPath);

}  // namespace tovik::SettingsChanges
