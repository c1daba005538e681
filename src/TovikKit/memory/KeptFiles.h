#pragma once
// Keeping files chosen in the chat or dropped on the memory window, one memory item per file:
// the one way files are kept without a conversation, with the private check and due dates.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovik {

class Memories;
class Session;

namespace KeptFiles {

// Keeps each readable file of a kind the memory takes as its own item of `assistant`
// (private when it looks like a private document, with a reminder when a due date is found,
// both as of `now` in `timeZone`); skips the others. A file over the size limit is skipped
// before it is read. Stops at the next file once the memory is closed (no one holds it).
// Answers, for each file in order, whether it was kept. Any thread.
std::vector<bool> keepEach(const std::weak_ptr<Memories>& memory, const std::vector<std::filesystem::path>& files,
                           const std::string& assistant, std::chrono::system_clock::time_point now,
                           const std::string& timeZone);

// keepEach with the session's memory and clock, on the calling thread; answers how many were
// kept, and raises the session's memoryRevision once when any was. Main thread.
int keep(Session& session, const std::vector<std::filesystem::path>& files, const std::string& assistant);

// keepEach on a thread of its own (reading and the words of pictures and PDFs take time);
// then, on the main thread, raises memoryRevision once when any was kept and hands `done`
// what keepEach answered. With the memory closed nothing is read and `done` gets all false.
// Nothing is told when the session has gone meanwhile. Main thread.
void keepOffMain(Session& session, std::vector<std::filesystem::path> files, std::string assistant,
                 std::function<void(std::vector<bool>)> done = nullptr);

}  // namespace KeptFiles
}  // namespace tovik
