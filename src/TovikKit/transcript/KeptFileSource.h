#pragma once
// What the reply files need of an assistant's memory: the files kept with an item, and the
// body of one kept file. The memory implements it; tests stand in for it.
// Implementations take their own lock; calls may come from any thread.

#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Attachment.h"

namespace tovik {

// One file kept with a memory item.
struct KeptFile {
  // The id of its sealed body.
  std::string id;
  // Shown name, with its extension.
  std::string name;
  std::string mediaType;
  Attachment::Kind kind = Attachment::Kind::text;
  bool operator==(const KeptFile&) const = default;
};

class KeptFileSource {
 public:
  virtual ~KeptFileSource() = default;

  // The files of the item with that id, in order, when it belongs to `assistant`; none when
  // the item is missing, cannot be opened, or belongs to another assistant.
  virtual std::optional<std::vector<KeptFile>> itemFiles(const std::string& item, const std::string& assistant) = 0;

  // The bytes of a kept file; none when it cannot be read.
  virtual std::optional<std::string> fileBody(const std::string& fileID) = 0;
};

}  // namespace tovik
