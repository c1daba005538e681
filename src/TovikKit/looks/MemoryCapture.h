#pragma once
// Keeping a typed note, or a few files and pictures, as one memory item of an assistant: the
// capture panel's way into the memory. It checks, in this order: sign-in, an open memory,
// something to keep, the file limit, each file's intake; then keeps the item (private when it
// looks like a private document, with a reminder when a due date is found) and raises the
// session's memory revision.
//
// Main thread only, as the Session.

#include <expected>
#include <string>
#include <vector>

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
// Returns "Kept for <assistant name>." (or "memory" when no assistant has that id), or
// "Kept privately as "<name>". Not shown to the AI." for a private item.
// Errors: CaptureProblem with the sentence of the first failed check.
[[nodiscard]] std::expected<std::string, CaptureProblem> capture(Session& session, const std::string& text,
                                                                 const std::vector<CaptureFile>& files,
                                                                 const std::string& assistant);
}  // namespace MemoryCapture

}  // namespace tovik
