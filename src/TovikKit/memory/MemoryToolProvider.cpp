/*
 * Describes the memory and document tools to the model, rates their risk and runs their calls. A
 * call can first be given another name by resolved(), and the risk, the traits and the branches of
 * run() then go by that name. run() stays on its caller's thread and steps onto the session's
 * thread through onSession() for what needs the Session, while reading files and writing a note
 * happen between those steps. The held memory and the keeps-freely flag are read and replaced
 * under m_lock.
 */
#include "TovikKit/memory/MemoryToolProvider.h"

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/TurnScope.h"
#include "Intake/ChatFiles.h"
#include "Intake/MemoryIntake.h"
#include "TovikKit/memory/MemoryTools.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

// Counted in characters, not bytes, and applied to the trimmed words of read_document; the "cut
// short" mark comes on top of it.
constexpr size_t kDocumentLimit = 20'000;

// One property of a tool's schema. The type is written into the schema as it stands, except that
// "array" means a list of strings and moves the description onto the items.
struct Argument {
  std::string name;
  std::string type;
  std::string description;
};

// Builds the object schema of a tool's arguments. The required names are not checked against the
// arguments, so a misspelt one would ask the model for a property that is not described.
JSONValue schema(const std::vector<Argument>& arguments, std::vector<std::string> required) {
  JSONValue::Object properties;
  for (const Argument& argument : arguments) {
    if (argument.type == "array") {
      properties[argument.name] = JSONValue::object(
          {{"type", "array"},
           {"items", JSONValue::object({{"type", "string"}, {"description", argument.description}})}});
    } else {
      properties[argument.name] =
          JSONValue::object({{"type", argument.type}, {"description", argument.description}});
    }
  }
  JSONValue::Array names;
  for (std::string& name : required) names.emplace_back(std::move(name));
  return JSONValue::object({{"type", "object"}, {"properties", JSONValue(std::move(properties))}, {"required", JSONValue(std::move(names))}});
}

// A missing argument, one that is not a string and one of blanks alone all come back as the empty
// string, so callers cannot tell them apart.
std::string textArgument(const ToolCall& call, std::string_view key) {
  const JSONValue* value = call.arguments.get(key);
  return value && value->stringValue() ? text::trimWhitespace(*value->stringValue()) : std::string();
}

ToolRunError failure(const NotesError& error) { return ToolRunError{error.message()}; }
ToolRunError failure(std::string sentence) { return ToolRunError{std::move(sentence)}; }

// Runs `work` on the session's thread with the caller's turn scope bound there; answers
// notReady when the session is gone, the call is stopped or the application goes first.
template <typename Work>
auto onSession(const QPointer<Session>& session, std::stop_token stop, Work work)
    -> std::expected<decltype(work(std::declval<Session&>())), NotesError> {
  using Result = std::expected<decltype(work(std::declval<Session&>())), NotesError>;
  // Taken on the calling thread, before the hop: the job below runs on the session's thread, where
  // the caller's scope is not bound until the binding puts it there.
  const std::optional<TurnScope> scope = TurnScope::current();
  // Holds the answer for a job that never runs; the job overwrites it only once it has found the
  // session alive.
  Result result = std::unexpected(NotesError::notReady());
  (void)appRun(
      [&] {
        // Checked inside the job, because the session can go between the asking and the running.
        if (!session) return;
        const TurnScopeBinding binding(scope);
        result = work(*session);
      },
      std::move(stop));
  // Where the work itself returns an expected, the result is nested: the outer layer says whether
  // the work ran, the inner one how it went. Callers check both, in that order.
  return result;
}

// Reads a kept file into a new memory file; the size is checked before anything is read.
std::expected<Memories::NewFile, ToolRunError> newFile(const MemoryTools::FileToKeep& file) {
  // With an error code, file_size reports a missing path or a folder here instead of throwing. The
  // size means nothing then, so the error is tested before it is compared.
  std::error_code error;
  const auto size = std::filesystem::file_size(file.url, error);
  // A file of exactly the limit passes; one byte more is refused.
  if (!error && size > static_cast<uintmax_t>(ChatFiles::sizeLimit)) {
    return std::unexpected(failure(ChatFileProblem::tooBig(file.name).message));
  }
  // A failed size check is carried on as a failed read, so both end in the same sentence below.
  auto bytes = error ? std::unexpected(error) : readFile(file.url);
  if (!bytes) return std::unexpected(failure("The file could not be read: " + file.url.string()));
  auto made = MemoryIntake::file(*bytes, file.name);
  if (!made) return std::unexpected(failure(made.error().message));
  return std::move(*made);
}

}  // namespace

bool MemoryToolProvider::keepsFreely() const {
  std::lock_guard lock(m_lock);
  return m_open;
}
void MemoryToolProvider::setKeepsFreely(bool freely) {
  std::lock_guard lock(m_lock);
  m_open = freely;
}
// Hands out a shared pointer of its own, so a memory in use by the caller stays alive when
// setMemories() replaces it meanwhile. Null when no memory is held.
std::shared_ptr<Memories> MemoryToolProvider::memories() const {
  std::lock_guard lock(m_lock);
  return m_held;
}
void MemoryToolProvider::setMemories(std::shared_ptr<Memories> memories) {
  std::lock_guard lock(m_lock);
  m_held = std::move(memories);
}

// Gives nothing for "remember_note" and "memory_read_private": those names are made by resolved()
// from a call the model made under a described name.
std::optional<ToolDefinition> MemoryToolProvider::definition(const std::string& name) const {
  if (name == "remember") {
    return ToolDefinition{
        name,
        "Save one note for future conversations, when the user asks you to remember or keep something. Give "
        "'project' when the note is about one of the user's projects; leave it out for anything else.",
        schema({{"note", "string", "What to remember, in a sentence or a few."},
                {"project", "string", "The project's name, when the note is about a project."},
                {"always", "boolean",
                 "True for what should be kept in mind in every conversation: who the user is, how they like "
                 "things done. False or left out for facts, events and records, which are found when they matter."},
                {"attachments", "boolean",
                 "Whether to keep, with the note, the files the user attached to their message. Left out, files "
                 "attached to the message you are answering are kept; say false to keep the note alone."},
                {"files", "array", "Full paths of images, PDFs or text files on the user's computer to keep with the note."}},
               {"note"})};
  }
  if (name == "read_document") {
    return ToolDefinition{
        name,
        "Read what an image, a PDF or a text file on the user's computer says. For an image this is the writing in "
        "it, as read by this computer; the picture itself is not shown to you. Use it when the user asks about what a file "
        "says, such as a date on a scanned document.",
        schema({{"path", "string", "The file's full path."}}, {"path"})};
  }
  if (name == "say_as") {
    return ToolDefinition{
        name,
        "Set how a word is said when your replies are read aloud. Use it when the user says a name or word is "
        "pronounced wrongly. Give 'like' as an ordinary word or spelling that is said the right way, such as "
        "'cider' for the name Cyda. Leave 'like' empty to say the word as written again.",
        schema({{"word", "string", "The word as it is written in replies."},
                {"like", "string", "A word or spelling that sounds the way it should be said."}},
               {"word", "like"})};
  }
  if (name == "memory_search") {
    return ToolDefinition{
        name,
        "Look in your memory for what the user told you or gave you before. Matches on words, not meaning, so use "
        "the words the note is likely to hold. Returns short lines with ids.",
        schema({{"query", "string", "A few words to look for."}}, {"query"})};
  }
  if (name == "memory_read") {
    return ToolDefinition{name, "Read one item of your memory in full, with the words of any files kept with it.",
                          schema({{"id", "string", "The item's id, from memory_search."}}, {"id"})};
  }
  return std::nullopt;
}

// The name decides the risk, which is why resolved() renames: a plain note kept freely drops from
// write to act as "remember_note", and a private item rises from read to write as
// "memory_read_private".
std::optional<RiskLevel> MemoryToolProvider::riskLevel(const std::string& name) const {
  if (name == "remember" || name == "memory_read_private" || name == "read_document") return RiskLevel::write;
  if (name == "remember_note" || name == "say_as") return RiskLevel::act;
  if (name == "memory_search" || name == "memory_read") return RiskLevel::read;
  return std::nullopt;
}

// The tools that return stored notes or the words of files have their output marked untrusted,
// since that text was written elsewhere and may hold anything.
ToolTraits MemoryToolProvider::traits(const std::string& name) const {
  if (name == "memory_search" || name == "memory_read" || name == "memory_read_private" || name == "read_document") {
    return {.untrustedOutput = true};
  }
  if (name == "remember_note") return {.sendsDataOut = true};
  return {};
}

// Looks at what a call would touch and gives it the name that carries the fitting risk; nullopt
// when no other name applies.
std::optional<ToolCall> MemoryToolProvider::resolved(const ToolCall& call) const {
  if (call.name == "memory_read") {
    const std::string id = textArgument(call, "id");
    const std::optional<TurnScope> scope = TurnScope::current();
    // Items are looked up as seen by the turn's assistant, so without a scope there is nobody to
    // look for.
    if (!scope) return std::nullopt;
    const std::shared_ptr<Memories> held = memories();
    if (!held) return std::nullopt;
    const auto item = held->item(id, scope->assistant);
    if (!item || !item->isPrivate) return std::nullopt;
    // The arguments are built anew: run() uses the trimmed id, and the name is added beside it
    // without being read there.
    return ToolCall{call.id, "memory_read_private", JSONValue::object({{"id", id}, {"name", item->name()}})};
  }
  if (call.name == "remember") {
    if (!keepsFreely()) return std::nullopt;
    const JSONValue* files = call.arguments.get("files");
    // An empty list, or a value that is not a list, counts as no files.
    const bool hasFiles = files && files->arrayValue() && !files->arrayValue()->empty();
    // A note for a project, or one naming files, keeps the name "remember" and so its higher risk,
    // even when notes are kept freely.
    if (!textArgument(call, "project").empty() || hasFiles) return std::nullopt;
    return ToolCall{call.id, "remember_note", call.arguments};
  }
  return std::nullopt;
}

std::expected<std::string, ToolRunError> MemoryToolProvider::run(const ToolCall& call, std::stop_token stop) {
  const JSONValue* alwaysValue = call.arguments.get("always");
  const bool always = alwaysValue && alwaysValue->boolValue().value_or(false);
  const std::string& name = call.name;

  std::vector<Memories::NewFile> files;
  if (name == "remember" || name == "remember_note") {
    std::vector<std::string> paths;
    if (const JSONValue* list = call.arguments.get("files"); list && list->arrayValue()) {
      for (const JSONValue& element : *list->arrayValue()) {
        // Elements that are not strings are passed over without an error.
        if (element.stringValue()) paths.push_back(*element.stringValue());
      }
    }
    const JSONValue* attachmentsValue = call.arguments.get("attachments");
    // Three states matter: true, false and not said. A value that is not a boolean counts as not
    // said.
    const std::optional<bool> attachments = attachmentsValue ? attachmentsValue->boolValue() : std::nullopt;
    auto chosen = onSession(m_session, stop, [&](Session& session) {
      // Saying nothing takes the files of the message being answered, if it has any. With
      // attachments false and one path given, wanted is false but the path is still looked up.
      const bool wanted = attachments.value_or(false) ||
                          (!attachments && MemoryTools::messageBeingAnsweredHasFiles(session));
      // An empty list as a success: the note is kept without files.
      if (!wanted && paths.empty()) return std::expected<std::vector<MemoryTools::FileToKeep>, NotesError>();
      return MemoryTools::filesToRemember(session, wanted, paths, m_home);
    });
    if (!chosen) return std::unexpected(failure(chosen.error()));
    if (!*chosen) return std::unexpected(failure(chosen->error()));
    // Read here, after the hop, so large files don't hold up the session's thread. One file that
    // fails ends the call before anything is planned or written.
    for (const MemoryTools::FileToKeep& file : **chosen) {
      auto made = newFile(file);
      if (!made) return std::unexpected(made.error());
      files.push_back(std::move(*made));
    }
  }

  if (name == "read_document") {
    const std::string path = textArgument(call, "path");
    auto chosen = onSession(m_session, stop, [&](Session& session) {
      return MemoryTools::filesToRemember(session, false, {path}, m_home);
    });
    if (!chosen) return std::unexpected(failure(chosen.error()));
    if (!*chosen) return std::unexpected(failure(chosen->error()));
    const MemoryTools::FileToKeep file = (*chosen)->front();
    auto made = newFile(file);
    if (!made) return std::unexpected(made.error());
    std::string words = text::trimWhitespace(made->text);
    // A file without words is an answer, not an error.
    if (words.empty()) return "No writing could be read from \"" + made->name + "\".";
    // 20,000 characters go back whole; 20,001 are cut to 20,000 and marked.
    if (text::characterCount(words) > kDocumentLimit) words = text::prefix(words, kDocumentLimit) + "\n… (cut short)";
    if (made->kind == MemoryItem::File::Kind::image) {
      return "The writing read off the image \"" + made->name +
             "\". Reading can get a letter or digit wrong:\n" + words;
    }
    return "What \"" + made->name + "\" says:\n" + words;
  }

  if (name == "remember" || name == "remember_note") {
    const JSONValue* note = call.arguments.get("note");
    const std::string project = textArgument(call, "project");
    // Planning needs the session, writing does not, so a note takes three steps: plan there, write
    // here, then tell the session the outcome.
    auto planned = onSession(m_session, stop, [&](Session& session) {
      return session.planNote(note && note->stringValue() ? *note->stringValue() : std::string(),
                              project.empty() ? std::nullopt : std::optional(project), always, files);
    });
    if (!planned) return std::unexpected(failure(planned.error()));
    if (!*planned) return std::unexpected(failure(planned->error()));
    // A plan that is already a sentence is the final answer, and nothing is written.
    if (auto* answer = std::get_if<std::string>(&**planned)) return std::move(*answer);
    // The memory is written here, off the session's thread.
    const Session::NoteToKeep& keeping = std::get<Session::NoteToKeep>(**planned);
    const auto kept = keeping.keep(files);
    // Asked only after a failed write, to tell a memory that went away from other failures.
    const bool gone = !kept && keeping.memoryGone();
    // The session hears of failures too, and its reply is what the model gets.
    auto told =
        onSession(m_session, stop, [&](Session& session) { return session.noteKept(keeping, files, kept, gone); });
    if (!told) {
      // Stopped before the window took it: the note is written all the same, so the chat and
      // the memory's readers still hear of it.
      appPost([session = m_session, keeping, files, kept, gone] {
        // The job may run after this call has returned, so it holds copies of the note, files and
        // outcome, and checks the session again.
        if (session) (void)session->noteKept(keeping, files, kept, gone);
      });
      return std::unexpected(failure(told.error()));
    }
    if (!*told) return std::unexpected(failure(told->error()));
    return std::move(**told);
  }

  // The remaining tools do their whole work on the session's thread; a name none of them knows
  // ends as notReady.
  auto answer = onSession(m_session, stop, [&](Session& session) -> std::expected<std::string, NotesError> {
    if (name == "say_as") return MemoryTools::say(session, textArgument(call, "word"), textArgument(call, "like"));
    if (name == "memory_search") return MemoryTools::searchMemory(session, textArgument(call, "query"));
    if (name == "memory_read") return MemoryTools::readMemory(session, textArgument(call, "id"), false);
    // Only the name given by resolved() passes true, so a plain "memory_read" never asks for a
    // private reading.
    if (name == "memory_read_private") return MemoryTools::readMemory(session, textArgument(call, "id"), true);
    return std::unexpected(NotesError::notReady());
  });
  if (!answer) return std::unexpected(failure(answer.error()));
  if (!*answer) return std::unexpected(failure(answer->error()));
  return std::move(**answer);
}

}  // namespace tovik
