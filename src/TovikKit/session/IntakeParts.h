#pragma once
// The session's contracts served by the intake of files: chat attachments stored by
// ChatFiles, the private-document check of PrivateMatters and memory files of MemoryIntake.
// What the shell wires into SessionParts.

#include <filesystem>
#include <memory>

#include "Intake/ChatFiles.h"
#include "TovikKit/session/SessionParts.h"

namespace tovik {

// ChatFileStore over the chat files of a conversation store's folder and shelf.
class IntakeChatFiles final : public ChatFileStore {
 public:
  explicit IntakeChatFiles(const ConversationStore& conversations);

  [[nodiscard]] std::expected<Attachment, ChatFileFailure> add(const std::filesystem::path& file,
                                                               std::string_view chat) override;
  [[nodiscard]] std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                               std::string_view chat) override;
  [[nodiscard]] std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                               std::string_view chat, std::stop_token stop) override;
  void remove(const Attachment& attachment) override;
  void deleteChat(std::string_view chat) override;
  void materialize(const std::vector<Attachment>& attachments) override;

 private:
  const ChatFiles m_files;
};

namespace IntakeParts {

// PrivateMatters::kind as the session's check.
PrivateDocumentCheck privateCheck();
// MemoryIntake::file as the memory helpers' file maker.
std::expected<Memories::NewFile, std::string> memoryFile(const std::string& data, const std::string& name);

}  // namespace IntakeParts

}  // namespace tovik
