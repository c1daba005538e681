/*
 * Carries out the memory tools against the session and turns each outcome into text or a
 * NotesError sentence. The running turn's scope, when there is one, picks the assistant and the
 * chat; otherwise the session's active ones stand in. Paths given by name must pass a check
 * against the home folder before they are returned.
 */
#include "TovikKit/memory/MemoryTools.h"

#include <cstdlib>
#include <ranges>

#include "AssistantCore/Text.h"
#include "AssistantCore/TurnScope.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/session/ChatRun.h"

namespace tovik::MemoryTools {

namespace {

constexpr int64_t kFoundItems = 8;
constexpr int64_t kFoundConversations = 3;

NotesError sentence(std::string text) { return NotesError::unknownProject(std::move(text)); }

// The chat the tools look at: the turn's own when open, else the active one.
std::vector<Message> chatHistory(Session& session) {
  // A turn whose chat is not among the session's chats falls through to the active chat; with no
  // active chat the history is empty. The caller gets a copy.
  if (const auto scope = TurnScope::current()) {
    if (const auto found = session.chats().find(scope->chat); found != session.chats().end()) {
      return found->second->history;
    }
  }
  const std::string active = session.settings().activeSessionID;
  if (active.empty()) return {};
  return session.chat(active).history;
}

bool holds(const Message& message, ContentBlock::Kind kind) {
  return std::ranges::any_of(message.content, [&](const ContentBlock& block) { return block.kind() == kind; });
}

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::filesystem::path(home).lexically_normal() : std::filesystem::path();
}

std::string expandTilde(const std::string& path, const std::filesystem::path& home) {
  if (path == "~") return home.string();
  // Only "~" and "~/" are expanded; "~ann/x" stays as given. An absolute remainder replaces home
  // under operator/, so "~//tmp/x" becomes "/tmp/x", and accepted must check the path after
  // expansion.
  if (text::startsWith(path, "~/")) return (home / path.substr(2)).string();
  return path;
}

// The resolved file when it lies in the user's own folders; none otherwise.
std::optional<std::filesystem::path> accepted(const std::string& given, const std::filesystem::path& home) {
  std::error_code error;
  // Links are followed, so a link inside home is judged by where it leads. A file that does not
  // exist is no error here.
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(std::filesystem::path(expandTilde(given, home)).lexically_normal(), error);
  if (error) return std::nullopt;
  // Home is resolved the same way so that both strings compare in one form; with no home, nothing
  // is accepted.
  std::string root = std::filesystem::weakly_canonical(home, error).string();
  if (error || root.empty()) return std::nullopt;
  // The closing slash keeps "/home/anna/x" from matching a home of "/home/ann"; it also refuses
  // home itself.
  if (root.back() != '/') root += '/';
  const std::string full = resolved.string();
  if (!text::startsWith(full, root)) return std::nullopt;
  std::vector<std::string> pieces;
  for (const std::string& piece : text::split(full.substr(root.size()), '/')) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  // Library is refused only as the first folder under home, dot names at any depth:
  // "Documents/Library/a.txt" passes, "work/.git/config" does not. Empty pieces were dropped above
  // because front() needs a character.
  if (pieces.empty() || pieces.front() == "Library") return std::nullopt;
  if (std::ranges::any_of(pieces, [](const std::string& piece) { return piece.front() == '.'; })) return std::nullopt;
  return resolved;
}

}  // namespace

std::string assistant(const Session& session) {
  if (const auto scope = TurnScope::current()) return scope->assistant;
  return session.settings().activeAssistant().id;
}

bool messageBeingAnsweredHasFiles(Session& session) {
  const std::vector<Message> history = chatHistory(session);
  for (const Message& message : std::views::reverse(history)) {
    if (message.role != Message::Role::user) continue;
    // User messages with neither text nor attachment are passed over. The newest one left decides
    // alone: a file attached earlier gives false when the latest message is plain text.
    if (!holds(message, ContentBlock::Kind::text) && !holds(message, ContentBlock::Kind::attachment)) continue;
    return holds(message, ContentBlock::Kind::attachment);
  }
  return false;
}

std::expected<std::vector<FileToKeep>, NotesError> filesToRemember(Session& session, bool attachments,
                                                                   const std::vector<std::string>& paths,
                                                                   const std::filesystem::path& home) {
  std::vector<FileToKeep> out;
  if (attachments) {
    const std::vector<Message> history = chatHistory(session);
    // Unlike messageBeingAnsweredHasFiles, this goes back past plain text messages to the newest
    // user message with an attachment.
    const auto found = std::ranges::find_if(std::views::reverse(history), [](const Message& message) {
      return message.role == Message::Role::user && holds(message, ContentBlock::Kind::attachment);
    });
    if (found == std::views::reverse(history).end()) {
      return std::unexpected(sentence("The user has not attached a file in this conversation."));
    }
    for (const ContentBlock& block : found->content) {
      if (const Attachment* attachment = block.attachmentValue()) out.push_back({attachment->path, attachment->name});
    }
  }
  const std::filesystem::path root = home.empty() ? homeFolder() : home;
  for (const std::string& path : paths) {
    const auto file = accepted(path, root);
    // One refused path fails the whole call, so no partial list is returned. The name comes from
    // the resolved path: a link a.txt leading to b.txt is kept as b.txt.
    if (!file) return std::unexpected(sentence("Only a file in the user's own folders can be kept: " + path));
    out.push_back({*file, file->filename().string()});
  }
  return out;
}

std::expected<std::string, NotesError> say(Session& session, const std::string& word, const std::string& like) {
  const std::string written = text::trimWhitespace(word);
  const std::string sound = text::trimWhitespace(like);
  if (auto said = session.say(written, sound); !said) return std::unexpected(said.error());
  // A blank `like` is passed to the session as an empty sound, which is answered as a return to
  // the plain spelling.
  if (sound.empty()) return "\"" + written + "\" is said as written again.";
  return "From now on \"" + written + "\" is said like \"" + sound + "\" when replies are read aloud.";
}

std::expected<std::string, NotesError> searchMemory(Session& session, const std::string& query) {
  const std::shared_ptr<Memories> memories = session.memories();
  // Nothing is being saved: the sentence says what cannot be done.
  if (!memories) return std::unexpected(sentence("Your memory can't be searched right now."));
  const std::string owner = assistant(session);
  // Two searches with limits of their own, 8 and 3, so conversations do not use up the places of
  // other items.
  const std::vector<MemoryItem> items = memories->search(query, owner, kFoundItems, false);
  const std::vector<MemoryItem> talks = memories->search(query, owner, kFoundConversations, true);
  return MemoryNotes::found(items, talks, query, session.timeZone());
}

std::expected<std::string, NotesError> readMemory(Session& session, const std::string& id, bool allowingPrivate) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return std::unexpected(sentence("Your memory can't be read right now."));
  const auto item = memories->item(text::trimWhitespace(id), assistant(session));
  if (!item) return std::unexpected(sentence("There is no item with that id in your memory. Use an id from memory_search."));
  // Withholding a private item is a successful result, not an error.
  if (item->isPrivate && !allowingPrivate) return MemoryNotes::withheld(*item);
  return MemoryNotes::whole(*item, session.timeZone());
}

}  // namespace tovik::MemoryTools
