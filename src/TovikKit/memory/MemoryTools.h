#pragma once
// What the memory tools do to the session: search and read the open memory, find the files a
// note keeps, and set how a word is said. Main thread; each answers the tool's text or fails
// with a NotesError whose sentence the model reads.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "TovikKit/session/Session.h"

namespace tovik::MemoryTools {

// A file to keep: where it is and the name to keep it under.
struct FileToKeep {
  std::filesystem::path url;
  std::string name;
  bool operator==(const FileToKeep&) const = default;
};

// Whether the user message being answered in the tool's chat holds an attachment.
bool messageBeingAnsweredHasFiles(Session& session);
// The attached files (when `attachments`) and then the paths, each checked to lie in the
// user's own folders (`home`: the home folder; empty: the system's). Nothing is opened.
std::expected<std::vector<FileToKeep>, NotesError> filesToRemember(Session& session, bool attachments,
                                                                   const std::vector<std::string>& paths,
                                                                   const std::filesystem::path& home = {});
std::expected<std::string, NotesError> say(Session& session, const std::string& word, const std::string& like);
std::expected<std::string, NotesError> searchMemory(Session& session, const std::string& query);
std::expected<std::string, NotesError> readMemory(Session& session, const std::string& id, bool allowingPrivate);

// The assistant of the running turn, else the active one.
std::string assistant(const Session& session);

}  // namespace tovik::MemoryTools
