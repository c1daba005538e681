/*
 * Adapts the intake code to the types the session uses. Calls pass straight through to the chat
 * files, PrivateMatters or MemoryIntake, and what changes is the shape of the answers: a problem
 * is reduced to its message and a private kind to its name and phrase.
 */
#include "TovikKit/session/IntakeParts.h"

#include "Intake/MemoryIntake.h"
#include "Intake/PrivateMatters.h"

namespace tovik {

namespace {

// The add() overloads share this step. A stored attachment is copied out as it is; of a problem,
// only the message reaches the session.
std::expected<Attachment, ChatFileFailure> failure(const std::expected<Attachment, ChatFileProblem>& made) {
  if (made) return *made;
  return std::unexpected(ChatFileFailure{made.error().message});
}

}  // namespace

IntakeChatFiles::IntakeChatFiles(const ConversationStore& conversations)
    : m_files{conversations.directory(), conversations.chatShelf()} {}

std::expected<Attachment, ChatFileFailure> IntakeChatFiles::add(const std::filesystem::path& file,
                                                                std::string_view chat) {
  return failure(m_files.add(file, chat));
}

std::expected<Attachment, ChatFileFailure> IntakeChatFiles::add(std::string_view data, std::string_view name,
                                                                std::string_view chat) {
  return failure(m_files.add(data, name, chat));
}

std::expected<Attachment, ChatFileFailure> IntakeChatFiles::add(std::string_view data, std::string_view name,
                                                                std::string_view chat, std::stop_token stop) {
  // Stopping is left to ChatFiles; nothing here looks at the token.
  return failure(m_files.add(data, name, chat, std::move(stop)));
}

void IntakeChatFiles::remove(const Attachment& attachment) { m_files.remove(attachment); }

void IntakeChatFiles::deleteChat(std::string_view chat) { m_files.deleteChat(chat); }

void IntakeChatFiles::materialize(const std::vector<Attachment>& attachments) { m_files.materialize(attachments); }

namespace IntakeParts {

PrivateDocumentCheck privateCheck() {
  // Captures nothing, so the returned check can be kept and called for as long as the caller
  // likes.
  return [](const Attachment& attachment) -> std::optional<PrivateDocumentKind> {
    const auto kind = PrivateMatters::kind(attachment);
    // None means that PrivateMatters recognised no private kind in the attachment.
    if (!kind) return std::nullopt;
    return PrivateDocumentKind{kind->name, kind->phrase};
  };
}

std::expected<Memories::NewFile, std::string> memoryFile(const std::string& data, const std::string& name) {
  auto file = MemoryIntake::file(data, name);
  if (!file) return std::unexpected(file.error().message);
  // Reached only with a value present, which is moved out to spare a copy of the file.
  return std::move(*file);
}

}  // namespace IntakeParts

}  // namespace tovik
