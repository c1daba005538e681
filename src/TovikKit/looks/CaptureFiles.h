#pragma once
// What pasted or dropped files and pictures go through before the capture panel's model
// holds them. Files are counted first, so no more are read than the model can still take;
// each is checked (a regular file, at most 20 MB) before a byte is read and read with a
// deadline. Pictures are sized before anything else. Reading, decoding, encoding and the
// previews happen off the main thread; the model gets each file on the main thread, in the
// order given. A file that fails sets the model's problem with a sentence naming it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

class QImage;
class QMimeData;

namespace tovik {

class CaptureModel;

namespace CaptureFiles {
// How long one file may take to read.
inline constexpr std::chrono::seconds kReadDeadline{10};

// The whole file, or the sentence why not. Checks the kind and the size before reading,
// never reads more than `limit` + 1 bytes, and gives up (unreadable) once `deadline` passed.
// Any thread.
[[nodiscard]] std::expected<std::string, std::string> read(
    const std::filesystem::path& path, std::int64_t limit,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kReadDeadline);
// Reads as many of `paths` as `model` has room for, in order, on the thread pool and adds
// each to `model` (if it still exists); the rest are refused now with the file-limit
// problem. Main thread.
void readInto(CaptureModel& model, std::vector<std::filesystem::path> paths);
// Adds encoded picture bytes as `name`: refused at once past the size limit, else previewed
// off the main thread. Main thread.
void pictureInto(CaptureModel& model, std::string bytes, std::string name);
// Takes the picture on a clipboard or in a drop: the bytes offered in a picture format as they
// are (PNG and TIFF first), else an image handed over within this program encoded as PNG off
// the main thread; an image offered in no picture format is never asked for. False when it
// holds no picture. Main thread.
bool takePicture(CaptureModel& model, const QMimeData& mime);
}  // namespace CaptureFiles

}  // namespace tovik
