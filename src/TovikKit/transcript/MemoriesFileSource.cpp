/*
 * Turns each lookup into a fresh query on the borrowed memory and reshapes the answer into the
 * chat's own types, caching nothing. A failed lookup becomes nullopt, while an item found without
 * files gives an empty list, so the caller can tell the two apart.
 */
#include "TovikKit/transcript/MemoriesFileSource.h"

namespace tovik {

namespace {

Attachment::Kind attachmentKind(MemoryItem::File::Kind kind) {
  switch (kind) {
    case MemoryItem::File::Kind::image:
      return Attachment::Kind::image;
    case MemoryItem::File::Kind::pdf:
      return Attachment::Kind::pdf;
    // Falls to the return after the switch, which also gives a kind to a value outside the
    // enumerators.
    case MemoryItem::File::Kind::text:
      break;
  }
  return Attachment::Kind::text;
}

}  // namespace

std::optional<std::vector<KeptFile>> MemoriesFileSource::itemFiles(const std::string& item,
                                                                   const std::string& assistant) {
  auto found = m_memories.item(item, assistant);
  if (!found) return std::nullopt;
  std::vector<KeptFile> files;
  for (const auto& file : found->files) {
    files.push_back(KeptFile{file.id, file.name, file.mediaType, attachmentKind(file.kind)});
  }
  return files;
}

std::optional<std::string> MemoriesFileSource::fileBody(const std::string& fileID) {
  auto body = m_memories.file(fileID);
  if (!body) return std::nullopt;
  return std::move(*body);
}

}  // namespace tovik
