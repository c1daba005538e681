#pragma once
// Keeping a typed note, or a few files and pictures, as one memory item of an assistant: the
// capture panel's way into the memory. It checks, in this order: sign-in, an open memory,
// something to keep, the file limit, each file's intake; then keeps the item (private when it
// looks like a private document, with a reminder when a due date is found) and raises the
// session's memory revision.
//
// The checks that need the session run on the main thread (`prepare`); the intake and the
// keeping may run on any thread (`keep`), since reading a picture's words takes time.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "MemoryKit/Memories.h"

namespace tovik {

class Session;

// A sentence for the user saying why nothing was kept.
struct CaptureProblem {
  std::string message;
  bool operator==(const CaptureProblem&) const = default;
};

struct CaptureFile {
  std::string data;
  std::string name;
};

namespace MemoryCapture {
inline constexpr int kFileLimit = 8;

// What the keeping needs of the session, taken on the main thread. The memory is held weakly:
// one closed meanwhile (a restore, a join) takes nothing.
struct Keeping {
  std::weak_ptr<Memories> memory;
  std::string text;  // trimmed
  std::string assistant;
  std::string assistantName;  // "memory" when no assistant has that id
  std::chrono::system_clock::time_point now;
  std::string timeZone;
  std::function<std::expected<Memories::NewFile, std::string>(const std::string&, const std::string&)> fileFrom;
  std::function<std::optional<MemoryDate>(const std::string&, const std::vector<Memories::NewFile>&,
                                          const std::optional<std::string>&)>
      dueReminder;
};

// The checks up to the file limit. Errors: CaptureProblem with the first failed check's
// sentence. Main thread.
[[nodiscard]] std::expected<Keeping, CaptureProblem> prepare(Session& session, const std::string& text, size_t files,
                                                             const std::string& assistant);
// Each file's intake, the private check and due dates, then the item. Answers as `capture`;
// a stop asked, or a memory closed, before the item is written keeps nothing ("That could not
// be kept. Try again."). Any thread; raises no revision.
[[nodiscard]] std::expected<std::string, CaptureProblem> keep(const Keeping& keeping,
                                                              const std::vector<CaptureFile>& files,
                                                              std::stop_token stop = {});

// prepare, keep and the revision, on the calling thread. Returns "Kept for <assistant name>."
// or "Kept privately as "<name>". Not shown to the AI." for a private item.
// Errors: CaptureProblem with the sentence of the first failed check. Main thread.
[[nodiscard]] std::expected<std::string, CaptureProblem> capture(Session& session, const std::string& text,
                                                                 const std::vector<CaptureFile>& files,
                                                                 const std::string& assistant);
}  // namespace MemoryCapture

}  // namespace tovik
