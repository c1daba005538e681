#pragma once
// MemoryToolProvider: the assistant's memory tools ("remember", "memory_search",
// "memory_read", "read_document", "say_as") for every agent turn. A plain note kept while
// the memory is open runs as "remember_note" and a read of a private item as
// "memory_read_private", so the approval policy judges each call by what it really does.
//
// The shell makes one before the session, hands it to the session as a tool provider, calls
// connect() once the session exists, and from Session's memory-opened hook sets keepsFreely
// and memories. Calls come from turn threads; every step that touches the session runs on
// the session's thread, and files are read on the calling thread.

#include <QPointer>
#include <filesystem>
#include <memory>
#include <mutex>

#include "AssistantCore/ToolProvider.h"
#include "MemoryKit/Memories.h"

namespace tovik {

class Session;

class MemoryToolProvider final : public ToolProvider {
 public:
  MemoryToolProvider() = default;

  void connect(Session* session) { m_session = session; }
  // For tests: the folder taken as the user's home (default: $HOME).
  void setHome(std::filesystem::path home) { m_home = std::move(home); }

  bool keepsFreely() const;
  void setKeepsFreely(bool freely);
  std::shared_ptr<Memories> memories() const;
  void setMemories(std::shared_ptr<Memories> memories);

  std::string providerID() const override { return "builtin"; }
  std::optional<ToolDefinition> definition(const std::string& name) const override;
  std::optional<RiskLevel> riskLevel(const std::string& name) const override;
  ToolTraits traits(const std::string& name) const override;
  std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token stop) override;
  std::optional<ToolCall> resolved(const ToolCall& call) const override;

 private:
  QPointer<Session> m_session;
  std::filesystem::path m_home;
  mutable std::mutex m_lock;
  bool m_open = false;                 // guarded by m_lock
  std::shared_ptr<Memories> m_held;    // guarded by m_lock
};

}  // namespace tovik
