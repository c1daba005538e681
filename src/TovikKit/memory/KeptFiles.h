#pragma once
// Keeping files dropped on the memory or chosen in the chat, one memory item per file.

#include <filesystem>
#include <string>
#include <vector>

namespace tovik {

class Session;

namespace KeptFiles {

// Keeps each readable file of a kind the memory takes as its own item of `assistant`
// (private when it looks like a private document, with a reminder when a due date is found);
// skips the others. A file over the size limit is skipped before it is read. Answers how many
// were kept; the session's memoryRevision is raised once when any was. Main thread.
int keep(Session& session, const std::vector<std::filesystem::path>& files, const std::string& assistant);

}  // namespace KeptFiles
}  // namespace tovik
