// Where a note the assistant keeps goes: a project's notes, the assistant's notes, or memory.

#include <algorithm>

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/TurnScope.h"
#include "Intake/PrivateMatters.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"

namespace tovik {

namespace {

// Each pinned text counts with this much more, for the line it takes in the prompt.
constexpr size_t kPinnedOverhead = 3;
// The limit for pinned texts with their overhead: 40 texts of 97 characters take 40 * (97 + 3) =
// 4000 and fill it exactly.
constexpr size_t kPinnedRoom = 4000;

// Cuts the clock's time to whole microseconds; a finer remainder is dropped.
MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

// Case does not count, so "Garden" finds a project named "garden".
bool sameName(const std::string& a, const std::string& b) { return text::lowercased(a) == text::lowercased(b); }

std::string quotedList(const std::vector<Memories::NewFile>& files) {
  std::vector<std::string> names;
  for (const Memories::NewFile& file : files) names.push_back("\"" + file.name + "\"");
  return text::join(names, ", ");
}

// Files are tried first, in order, and the first match wins, so a file's kind takes precedence
// over one found in the note's text.
std::optional<PrivateMatters::Kind> privateKind(const std::string& text, const std::vector<Memories::NewFile>& files) {
  for (const Memories::NewFile& file : files) {
    const bool document = file.kind == MemoryItem::File::Kind::image || file.kind == MemoryItem::File::Kind::pdf;
    if (auto kind = PrivateMatters::kind(file.text, document)) return kind;
  }
  return PrivateMatters::kind(text, false);
}

}  // namespace

// Plans, writes and reports in one go. The plan is either a finished answer, when the note already
// went into project or assistant notes, or a NoteToKeep that still has to be written to memory.
std::expected<std::string, NotesError> Session::remember(const std::string& note,
                                                         const std::optional<std::string>& project, bool always,
                                                         const std::vector<Memories::NewFile>& files) {
  auto planned = planNote(note, project, always, files);
  if (!planned) return std::unexpected(planned.error());
  if (auto* answer = std::get_if<std::string>(&*planned)) return std::move(*answer);
  const NoteToKeep& keeping = std::get<NoteToKeep>(*planned);
  const auto kept = keeping.keep(files);
  // memoryGone is asked only after a failed write, where it chooses the notice the user sees.
  return noteKept(keeping, files, kept, !kept && keeping.memoryGone());
}

// Works from the planned note's own fields and the files passed in, without reading the session.
std::expected<MemoryItem, MemoryError> Session::NoteToKeep::keep(const std::vector<Memories::NewFile>& files) const {
  bool pinned = false;
  // A private item is not pinned even when `always` is set.
  if (always && !privateKind) {
    size_t room = 0;
    for (const MemoryItem& item : memories->pinned(assistant)) room += text::characterCount(item.text) + kPinnedOverhead;
    // Three pinned texts of 1300 characters take 3 * 1303 = 3909. A new one of 80 makes 3992 and
    // is pinned; one of 100 makes 4012 and is kept unpinned.
    pinned = room + text::characterCount(text) + kPinnedOverhead <= kPinnedRoom;
  }
  return memories->add(text, assistant, MemoryItem::Source::chat, files, pinned, reminder, privateKind.has_value(),
                       privateKind, at);
}

// Chooses where the note goes. Project and assistant notes are changed here at once and a sentence
// is returned; for memory nothing is written yet, and the caller must call keep and then noteKept.
std::expected<std::variant<std::string, Session::NoteToKeep>, NotesError> Session::planNote(
    const std::string& note, const std::optional<std::string>& project, bool always,
    const std::vector<Memories::NewFile>& files) {
  const std::optional<TurnScope> scope = TurnScope::current();
  // Inside a turn the turn's assistant counts, so switching the active assistant meanwhile does
  // not send the note elsewhere.
  const std::string assistantID = scope ? scope->assistant : m_settings.activeAssistant().id;

  // An empty project name is treated like none.
  if (project && !project->empty()) {
    const std::vector<ProjectEntry> own = m_settings.projectsFor(assistantID);
    // Only this assistant's projects are searched, and the error below lists just those names.
    const auto found = std::ranges::find_if(own, [&](const ProjectEntry& entry) { return sameName(entry.name, *project); });
    if (found == own.end()) {
      std::vector<std::string> names;
      for (const ProjectEntry& entry : own) names.push_back(entry.name);
      return std::unexpected(
          NotesError::unknownProject("No project named '" + *project + "'. Available: " + text::join(names, ", ") + "."));
    }
    // The entry the change edits: the one of that path and name among all projects.
    const auto target = std::ranges::find_if(m_settings.projects, [&](const ProjectEntry& entry) {
      // `own` is a separate list, so the entry is found again in the settings; the path tells
      // apart projects that share a name.
      return entry.path == found->path && sameName(entry.name, *project);
    });
    if (target == m_settings.projects.end()) return std::unexpected(NotesError::notReady());
    // Project notes are plain settings too: a private document never goes there.
    if (privateKind(text::trimWhitespace(note), files)) return std::unexpected(NotesError::notReady());
    // A trial run: the appended text is thrown away, and only an error matters, so a note that
    // does not fit the rules is refused before the settings change.
    if (auto appended = AssistantNotes::appending(note, target->notes); !appended) {
      return std::unexpected(appended.error());
    }
    // Copied before updateSettings, which may change the list that `target` points into.
    const std::string name = target->name;
    updateSettings(SettingsChanges::rememberNote(note, *project, assistantID));
    return "Saved to the notes for " + name + ".";
  }

  if (!m_memories) {
    // The assistant's notes are plain settings: a private document never goes there.
    if (privateKind(text::trimWhitespace(note), files)) return std::unexpected(NotesError::notReady());
    const auto entry = std::ranges::find_if(m_settings.assistants,
                                            [&](const AssistantEntry& e) { return e.id == assistantID; });
    // With the assistant gone the note is still tried against empty notes, so an error in the note
    // itself is reported first.
    const std::string notes = entry == m_settings.assistants.end() ? std::string() : entry->notes;
    if (auto appended = AssistantNotes::appending(note, notes); !appended) return std::unexpected(appended.error());
    // An assistant gone since the turn began has nowhere to keep it; saying it was saved would be untrue.
    if (entry == m_settings.assistants.end()) return std::unexpected(NotesError::notReady());
    updateSettings(SettingsChanges::rememberNote(note, std::nullopt, assistantID));
    return std::string("Saved to your notes about the user.");
  }

  const std::string trimmed = text::trimWhitespace(note);
  // A file without text is enough to keep; only a note with neither is refused.
  if (trimmed.empty() && files.empty()) return std::unexpected(NotesError::empty());

  const std::optional<PrivateMatters::Kind> kind = privateKind(trimmed, files);
  const std::optional<std::string> label = kind ? std::optional<std::string>(kind->name) : std::nullopt;
  const std::optional<MemoryDate> reminder = dueReminder(trimmed, files, label);

  // The chat is carried along for noteKept, which shows a failure notice there; outside a turn it
  // is none.
  NoteToKeep keeping{.memories = m_memories,
                     .assistant = assistantID,
                     .chat = scope ? std::optional(scope->chat) : std::nullopt,
                     .text = trimmed,
                     .always = always,
                     .reminder = reminder,
                     .privateKind = label,
                     .privatePhrase = kind ? std::optional(kind->phrase) : std::nullopt,
                     .at = memoryDate(now())};
  return keeping;
}

// Turns the result of keep into the answer for the model. It changes session state, through the
// notice on failure and the memory revision on success, whereas keep does not.
std::expected<std::string, NotesError> Session::noteKept(const NoteToKeep& note,
                                                         const std::vector<Memories::NewFile>& files,
                                                         const std::expected<MemoryItem, MemoryError>& item,
                                                         bool memoryGone) {
  if (!item) {
    // The memory writes at once and holds nothing back: the user hears it was not kept.
    log().error("A note could not be kept in the memory: {} {}", memoryErrorName(item.error().code), item.error().message);
    const auto turn = note.chat ? m_chats.find(*note.chat) : m_chats.end();
    // The notice goes to the chat the note came from, or to the front one if that chat is no
    // longer in m_chats or the note had none.
    appendNotice(turn != m_chats.end() ? *turn->second : front(),
                 memoryGone ? Notices::memoryNoteNotSavedMemoryGone() : Notices::memoryNoteNotSaved());
    return std::unexpected(NotesError::notReady());
  }
  raiseMemoryRevision();

  // The order of the cases decides the answer: a private note with files gets the private
  // sentence, and a note with files does not mention whether it was pinned.
  if (note.privateKind) {
    return "Saved to your memory as a private item, \"" + *note.privateKind + "\", because it looks like " +
           note.privatePhrase.value_or("") +
           ". From now on what it holds is not sent to you unless the user allows it. Show it to them with "
           "memory-item:" +
           item->id;
  }
  if (!files.empty()) {
    return std::string("Saved to your memory, with ") + (files.size() == 1 ? "the file " : "the files ") +
           quotedList(files) + ".";
  }
  if (note.always) {
    // The item's own pinned flag carries the outcome of the room check in keep, so the model
    // learns when `always` could not be met.
    return std::string(item->pinned ? "Saved to your memory, to keep always in mind."
                                   : "Saved to your memory, but not to keep always in mind: that is full. It will be "
                                     "found when it matters.");
  }
  return std::string("Saved to your memory.");
}

}  // namespace tovik
