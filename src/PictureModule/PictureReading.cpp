/*
 * Runs the picture helper as a process of its own and turns its output into pictures or recognised
 * lines. read and readFile go through decode, which puts the bounds into the arguments, has run
 * start the helper and wait for it, and lets answer check the header against the byte count before
 * the pixels are taken. words and greyLines call run themselves and split its output into records
 * ended by NUL. Errors from starting the helper, from its exit status and from parsing come back
 * as a Failure, so a caller gets either a whole checked result or none. Nothing is kept between
 * calls.
 */
#include "PictureModule/PictureReading.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <vector>

#include "AssistantCore/LazyLibrary.h"
#include "Platform/Subprocess.h"

namespace tovik::picture {

namespace {

// Exit statuses that run translates into a Failure; they have to agree with what the helper exits
// with. 0 is success, and a status not listed here comes back as unreadable.
constexpr int kNoPicture = 2;
constexpr int kTooManyPixels = 3;
constexpr int kTooLargeFile = 4;
constexpr int kUnreadable = 5;
constexpr int kNoWords = 6;

// The first candidate this process may execute, in the order moduleFiles gives them. It is looked
// up again for each run, so a helper that appears later is found without a restart.
std::optional<std::string> helper() {
  for (const std::string& file : LazyLibrary::moduleFiles("tovik-picture", TOVIK_PICTURE_HELPER_BUILD_PATH)) {
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

// Keeps the std::unexpected returns below to one line.
Failure failure(Failure::Code code, std::string message) { return Failure{code, std::move(message)}; }

// The whole text has to be one decimal number: "12x", " 12", "+5" and an empty text give nullopt,
// as does a value too large for int64_t. "-5" is accepted, so callers check the sign themselves.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at each single space, so "a  b" gives "a", "" and "b", while a space at the end adds no
// empty field. The parts are views into the line and last only as long as its text.
std::vector<std::string_view> spaced(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return out;
}

// The most pixels an answer within `bounds` can have, with room for rounding.
int64_t mostAnswered(const Bounds& bounds) {
  // When only longestSide is set, INT64_MAX is just a start that the square of the side lowers.
  // The side is widened to 64 bits first, as its square can pass the range of int. Example:
  // longestSide 256 alone gives 65536 + 1024 + 64 = 66624 pixels.
  int64_t most = bounds.mostPixels > 0 ? bounds.mostPixels : INT64_MAX;
  if (bounds.longestSide > 0) {
    const int64_t side = bounds.longestSide;
    most = std::min(most, side * side);
  }
  return most + most / 64 + 64;
}

// Expects a header line of nine fields and then the raw pixels. "picture png 800 600 400 300 rgb32
// 0 0" is a picture scaled from 800×600 to 400×300, and exactly 400 * 300 * 4 = 480000 bytes must
// follow it. The output is taken by value so that its buffer can become the picture's pixels.
std::expected<Picture, Failure> answer(std::string output, const Bounds& bounds) {
  const size_t lineEnd = output.find('\n');
  if (lineEnd == std::string::npos) return std::unexpected(failure(Failure::Code::unreadable, "no answer"));
  // These views point into output, so everything needed from the header is read or copied before
  // the erase below moves the bytes.
  const auto head = spaced(std::string_view(output).substr(0, lineEnd));
  if (head.size() != 9 || head[0] != "picture") {
    return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
  }
  Picture picture;
  picture.format = std::string(head[1]);
  const auto sourceWidth = number(head[2]), sourceHeight = number(head[3]);
  const auto width = number(head[4]), height = number(head[5]);
  const auto dpmX = number(head[7]), dpmY = number(head[8]);
  // Both 32-bit layouts keep this 4, and grey8 lowers it to 1; the size check below depends on it.
  int bytesPerPixel = 4;
  if (head[6] == "grey8") {
    picture.layout = Picture::Layout::grey8;
    bytesPerPixel = 1;
  } else if (head[6] == "rgb32") {
    picture.layout = Picture::Layout::rgb32;
  } else if (head[6] == "argb32") {
    picture.layout = Picture::Layout::argb32;
  } else {
    return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
  }
  // Checked before the sizes are multiplied: each side fits in an int and the answer in the bounds.
  if (!sourceWidth || !sourceHeight || !width || !height || !dpmX || !dpmY || *sourceWidth <= 0 ||
      *sourceHeight <= 0 || *sourceWidth > INT32_MAX || *sourceHeight > INT32_MAX || *width <= 0 || *height <= 0 ||
      *width > 1'000'000 || *height > 1'000'000 || *width * *height > mostAnswered(bounds) || *dpmX < 0 ||
      *dpmY < 0 || *dpmX > INT32_MAX || *dpmY > INT32_MAX ||
      static_cast<uint64_t>(*width * *height * bytesPerPixel) != output.size() - lineEnd - 1) {
    // With each side at most 1,000,000, the byte count is at most 4 * 10^12 and fits in int64_t.
    // It must match exactly, so pixels that came cut short end here, as do any extra bytes.
    return std::unexpected(failure(Failure::Code::unreadable, "a broken picture"));
  }
  picture.sourceWidth = static_cast<int>(*sourceWidth);
  picture.sourceHeight = static_cast<int>(*sourceHeight);
  picture.width = static_cast<int>(*width);
  picture.height = static_cast<int>(*height);
  picture.dotsPerMeterX = static_cast<int>(*dpmX);
  picture.dotsPerMeterY = static_cast<int>(*dpmY);
  // The pixels kept in place: a picture is not held twice.
  output.erase(0, lineEnd + 1);
  picture.pixels = std::move(output);
  return picture;
}

// Runs the helper to its end; its output when it ended well, else the failure.
std::expected<std::string, Failure> run(const std::vector<std::string>& arguments, std::optional<std::string> input,
                                        std::chrono::milliseconds time, uint64_t mostOutput, std::stop_token stop) {
  const auto program = helper();
  if (!program) return std::unexpected(failure(Failure::Code::noHelper, "tovik-picture was not found"));
  // The input is empty for readFile, where the helper opens the file itself; the other calls send
  // their bytes through it.
  platform::SubprocessOptions options;
  options.input = std::move(input);
  options.timeLimit = time;
  options.killGrace = std::chrono::milliseconds(200);
  options.pipeGrace = std::chrono::milliseconds(200);
  // Whatever comes past the answer's bound is dropped unread, and fails the size check.
  options.maxOutputBytes = mostOutput;
  auto ran = platform::runProcess(*program, arguments, options, std::move(stop));
  // An error here means the process did not start or was ended from this side. Each case returns,
  // because the code below reads the result as a finished run.
  if (!ran) {
    switch (ran.error().code) {
      case platform::SubprocessError::Code::timedOut:
        return std::unexpected(failure(Failure::Code::tooSlow, "the picture took longer than the time limit"));
      case platform::SubprocessError::Code::cancelled:
        return std::unexpected(failure(Failure::Code::stopped, "stopped"));
      case platform::SubprocessError::Code::cannotStart:
        return std::unexpected(failure(Failure::Code::noHelper, ran.error().message));
    }
  }
  // For a process ended by a signal, status holds the signal number, so it must not be compared
  // with the exit statuses below.
  if (!ran->exitedNormally) {
    return std::unexpected(
        failure(Failure::Code::unreadable, "the picture reader ended by signal " + std::to_string(ran->status)));
  }
  switch (ran->status) {
    case 0:
      return std::move(ran->output);
    case kNoPicture:
      return std::unexpected(failure(Failure::Code::notPicture, "not a picture taken here"));
    case kTooManyPixels:
      return std::unexpected(failure(Failure::Code::tooManyPixels, "the picture claims too many pixels"));
    case kTooLargeFile:
      return std::unexpected(failure(Failure::Code::tooLargeFile, "the file is larger than the limit"));
    case kUnreadable:
      return std::unexpected(failure(Failure::Code::unreadable, "the picture could not be decoded"));
    // One status covers a passed deadline and a missing recognizer, so the caller sees tooSlow for
    // both.
    case kNoWords:
      return std::unexpected(failure(Failure::Code::tooSlow, "no words within the deadline, or no recognizer"));
    default:
      return std::unexpected(failure(Failure::Code::unreadable, "the picture reader failed"));
  }
}

// Shared by read and readFile, which differ only in how the picture reaches the helper: as input
// with no further arguments, or as a path with a file size limit and no input.
std::expected<Picture, Failure> decode(std::vector<std::string> arguments, std::optional<std::string> input,
                                       const Bounds& bounds, const Limits& limits, std::stop_token stop) {
  // Without either bound, mostAnswered would add to INT64_MAX and overflow, so this comes before
  // any use of it.
  if (bounds.longestSide <= 0 && bounds.mostPixels <= 0) {
    return std::unexpected(failure(Failure::Code::notPicture, "no bound asked"));
  }
  // The arguments are told apart by position. These five go in front, so readFile's path and size
  // limit come sixth and seventh. A negative bound is sent as 0, which means unset. With
  // longestSide 256 and the defaults this gives 1073741824, 100000000, 256, 0, 1.
  arguments.insert(arguments.begin(), {std::to_string(limits.memoryBytes), std::to_string(bounds.mostSourcePixels),
                                       std::to_string(std::max(0, bounds.longestSide)),
                                       std::to_string(std::max<int64_t>(0, bounds.mostPixels)),
                                       bounds.orient ? "1" : "0"});
  // Four bytes is the widest pixel, and 512 leaves room for the header line. For longestSide 256
  // the cap is 66624 * 4 + 512 = 267008 bytes.
  auto output = run(arguments, std::move(input), limits.time, static_cast<uint64_t>(mostAnswered(bounds)) * 4 + 512,
                    std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  return answer(std::move(*output), bounds);
}

}  // namespace

// The data is copied because run takes over a string of its own, so the caller's bytes are left as
// they were.
std::expected<Picture, Failure> read(std::string_view data, const Bounds& bounds, const Limits& limits,
                                     std::stop_token stop) {
  return decode({}, std::string(data), bounds, limits, std::move(stop));
}

// limits.fileBytes is sent only here; the helper applies it and answers with kTooLargeFile, which
// run turns into tooLargeFile.
std::expected<Picture, Failure> readFile(const std::string& path, const Bounds& bounds, const Limits& limits,
                                         std::stop_token stop) {
  return decode({path, std::to_string(limits.fileBytes)}, std::nullopt, bounds, limits, std::move(stop));
}

// The leading "--words" sets this call apart from decode, whose first argument is a number. The
// time goes to the helper in milliseconds, and run waits five seconds more: with the default of 60
// seconds it ends the helper after 65.
std::expected<std::vector<std::string>, Failure> words(std::string_view data, const WordsLimits& limits,
                                                       std::stop_token stop) {
  const std::vector<std::string> arguments{"--words",
                                           std::to_string(limits.memoryBytes),
                                           std::to_string(limits.mostSourcePixels),
                                           std::to_string(limits.mostPixels),
                                           std::to_string(limits.time.count()),
                                           std::to_string(limits.textBytes)};
  // The helper's own deadline comes first; this one is for a helper that ignores it.
  auto output = run(arguments, std::string(data), limits.time + std::chrono::seconds(5), limits.textBytes + 64,
                    std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  constexpr std::string_view kHead = "words\n";
  // The head alone is a valid answer: a picture without text gives an empty list, not a failure.
  if (!output->starts_with(kHead)) return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
  std::vector<std::string> lines;
  std::string_view rest = std::string_view(*output).substr(kHead.size());
  // "Hello", NUL, "Wor" gives the single line "Hello". Text cut off at the output cap therefore
  // loses its partial last line and keeps the rest.
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    // Each line ends with its NUL; a last one without came cut.
    if (end == std::string_view::npos) break;
    // Copied, since rest points into output, which ends with this call.
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::vector<PlacedLine>, Failure> greyLines(int width, int height, std::string_view grey,
                                                          int dotsPerInch, const WordsLimits& limits,
                                                          std::stop_token stop) {
  // Multiplied as 64-bit values, since two large ints can overflow int. A 640×480 picture needs
  // exactly 307200 bytes. This and the next check come before the pixels are copied or a process
  // is started.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) != grey.size()) {
    return std::unexpected(failure(Failure::Code::notPicture, "the pixels are not the size given"));
  }
  if (static_cast<int64_t>(width) * height > limits.mostSourcePixels) {
    return std::unexpected(failure(Failure::Code::tooManyPixels, "the picture has too many pixels"));
  }
  // limits.mostPixels is not sent, unlike in words: the picture goes over at its full size, and
  // the boxes that come back are checked against that same width and height.
  const std::vector<std::string> arguments{"--grey-lines",
                                           std::to_string(limits.memoryBytes),
                                           std::to_string(width),
                                           std::to_string(height),
                                           std::to_string(dotsPerInch),
                                           std::to_string(limits.time.count()),
                                           std::to_string(limits.textBytes)};
  // Tesseract looks at its deadline only now and then (a page of noise can take it seconds
  // past), so the helper is ended soon after its deadline whatever it is doing.
  auto output = run(arguments, std::string(grey), limits.time + std::chrono::seconds(1), limits.textBytes + 64,
                    std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  constexpr std::string_view kHead = "lines\n";
  if (!output->starts_with(kHead)) return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
  std::vector<PlacedLine> lines;
  std::string_view rest = std::string_view(*output).substr(kHead.size());
  // Each record is "left top right bottom text", as in "10 20 110 40 Hello world", ended by NUL.
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    // Each line ends with its NUL; a last one without came cut.
    if (end == std::string_view::npos) break;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // This splits the text at its spaces too, so just the first four fields are used and the text
    // is cut from the line below.
    const auto fields = spaced(line);
    if (fields.size() < 4) return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
    const auto left = number(fields[0]), top = number(fields[1]), right = number(fields[2]),
               bottom = number(fields[3]);
    // right and bottom may equal the width and height, and a box may be empty. As they bound left
    // and top as well, all four fit in an int for the casts below. One bad box fails the whole
    // answer, while a cut last record is only dropped.
    if (!left || !top || !right || !bottom || *left < 0 || *top < 0 || *left > *right || *top > *bottom ||
        *right > width || *bottom > height) {
      return std::unexpected(failure(Failure::Code::unreadable, "a broken answer"));
    }
    // Counts the four numbers with a space after each: "10 20 110 40 " is 2 + 2 + 3 + 2 + 4 = 13,
    // where the text starts. A record without text or a last space is only 12 long, so min keeps
    // substr in range and the text is empty.
    size_t skip = 0;
    for (int i = 0; i < 4; ++i) skip += fields[static_cast<size_t>(i)].size() + 1;
    lines.push_back({std::string(line.substr(std::min(skip, line.size()))), static_cast<int>(*left),
                     static_cast<int>(*top), static_cast<int>(*right), static_cast<int>(*bottom)});
  }
  return lines;
}

}  // namespace tovik::picture
