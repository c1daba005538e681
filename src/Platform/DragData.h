#pragma once
// The data of a drag dropped on one of our X11 windows, read through the drag's selection
// (XdndSelection) on a connection of its own, so a drag source that never answers, or that
// sends without end, cannot hold the program: one time limit for the whole read, a size
// bound (incremental transfers included), and a stop that ends the read at once. When the
// read ends, for whatever reason, the source is told the drop is finished (XdndFinished),
// so it is never left waiting. Blocks up to the time limit: call it off the main thread.
// Thread-safe: calls are independent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

namespace tovik::platform {

// The drop as the X server delivered it to the target window.
struct XdndDrop {
  uint32_t source = 0;  // the drag source's window
  uint32_t target = 0;  // our window the drop landed on
  uint32_t time = 0;    // the drop's timestamp (0 for the current time)
};

// One form a drop may be read in, and the most bytes taken of it.
struct DragForm {
  std::string type;  // a MIME type, such as "text/uri-list"
  uint64_t limit = 0;
};

struct DragDataOptions {
  // For the whole read, from the call to the last byte.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(5)};
};

struct DragData {
  std::string type;   // the form read
  std::string bytes;  // at most that form's limit
};

enum class DragFailure {
  noAnswer,     // the source did not hand the data over within the time limit, or the stop came
  tooLarge,     // the data is larger than the form's limit
  refused,      // the source has no such data, or none of `forms` is offered
  unavailable,  // no X display can be reached
};

// Reads the first of `forms` that `offered` (the drag's forms, as its enter listed them) names,
// and tells the source the drop is finished: taken as a copy when the data arrived, refused
// otherwise.
[[nodiscard]] std::expected<DragData, DragFailure> readDragData(const XdndDrop& drop,
                                                                const std::vector<std::string>& offered,
                                                                const std::vector<DragForm>& forms,
                                                                const DragDataOptions& options = {},
                                                                std::stop_token stop = {});

}  // namespace tovik::platform
