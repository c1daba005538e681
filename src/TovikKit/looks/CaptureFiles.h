#pragma once
// Reading pasted or dropped files for the capture panel: each is checked (a regular file, at
// most 20 MB) before a byte is read, read off the main thread, and handed to the model on the
// main thread as it completes; a file that fails sets the model's problem with a sentence
// naming it, and the rest go on.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tovik {

class CaptureModel;

namespace CaptureFiles {
// The whole file, or the sentence why not. Checks the kind and the size before reading and
// never reads more than `limit` + 1 bytes. Any thread.
[[nodiscard]] std::expected<std::string, std::string> read(const std::filesystem::path& path, std::int64_t limit);
// Reads `paths` on the thread pool and adds each to `model` (if it still exists). Main thread.
void readInto(CaptureModel& model, std::vector<std::filesystem::path> paths);
}  // namespace CaptureFiles

}  // namespace tovik
