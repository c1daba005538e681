#pragma once
// KeptFileSource over the assistant memory: items and file bodies read from its vault.
// Thread-safe as Memories is; borrows the memory, which must outlive it.

#include "MemoryKit/Memories.h"
#include "TovikKit/transcript/KeptFileSource.h"

namespace tovik {

class MemoriesFileSource : public KeptFileSource {
 public:
  explicit MemoriesFileSource(const Memories& memories) : m_memories(memories) {}

  std::optional<std::vector<KeptFile>> itemFiles(const std::string& item, const std::string& assistant) override;
  std::optional<std::string> fileBody(const std::string& fileID) override;

 private:
  const Memories& m_memories;
};

}  // namespace tovik
