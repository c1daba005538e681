/*
 * Gets a PDF's text or one drawn page from a helper process and checks the answer before handing
 * it on. readText passes the document's bytes as input and drawPage passes a path; both go through
 * run, which finds the helper, applies the limits and turns its way of ending into a TextFailure.
 * The output then starts with a head line that readHead parses, followed by the text or by a
 * picture line and raw pixels.
 */
#include "PdfModule/PdfText.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <vector>

#include "AssistantCore/LazyLibrary.h"
#include "Platform/Subprocess.h"

namespace tovik::pdf {

namespace {

// Exit statuses by which the helper names its refusals; they must match the helper's own. Other
// non-zero statuses end up as tooLarge in run.
constexpr int kNoPDF = 2;
constexpr int kTooManyPages = 3;
constexpr int kTooLargeFile = 4;

// The first candidate that may be executed wins. It is looked up again at each run, so nothing is
// cached.
std::optional<std::string> helper() {
  for (const std::string& file : LazyLibrary::moduleFiles("tovik-pdf-text", TOVIK_PDF_TEXT_HELPER_BUILD_PATH)) {
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

TextFailure failure(TextFailure::Code code, std::string message) { return TextFailure{code, std::move(message)}; }

// The whole text must be one decimal number: "", "12x", " 12" and "+12" give none, as does a value
// past int64_t. "-3" does parse, so callers check the sign.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "pages N locked L" into the content; false when the line is not that.
bool readHead(std::string_view line, TextContent& content) {
  constexpr std::string_view kPages = "pages ";
  constexpr std::string_view kLocked = " locked ";
  if (!line.starts_with(kPages)) return false;
  // In "pages 12 locked 0" the match is at 8, so the count is the 2 characters from 6 and the flag
  // starts at 16. In "pages locked 0" it is at 5 and the length wraps to a huge value; substr
  // clips it and number refuses "locked 0".
  const size_t locked = line.find(kLocked);
  if (locked == std::string_view::npos) return false;
  auto pages = number(line.substr(kPages.size(), locked - kPages.size()));
  const std::string_view flag = line.substr(locked + kLocked.size());
  if (!pages || *pages < 0 || (flag != "0" && flag != "1")) return false;
  // Written only after all checks, so a refused line leaves `content` untouched.
  content.pages = *pages;
  content.locked = flag == "1";
  return true;
}

// Runs the helper to its end; its output when it ended well, else the failure.
std::expected<std::string, TextFailure> run(const std::vector<std::string>& arguments,
                                            std::optional<std::string> input, std::chrono::milliseconds time,
                                            uint64_t mostOutput, std::stop_token stop) {
  const auto program = helper();
  if (!program) return std::unexpected(failure(TextFailure::Code::noHelper, "tovik-pdf-text was not found"));
  platform::SubprocessOptions options;
  options.input = std::move(input);
  options.timeLimit = time;
  options.killGrace = std::chrono::milliseconds(200);
  options.pipeGrace = std::chrono::milliseconds(200);
  // Whatever comes past the answer's bound is dropped unread.
  options.maxOutputBytes = mostOutput;
  auto ran = platform::runProcess(*program, arguments, options, stop);
  if (!ran) {
    // Each case must return, because the code below uses the value of `ran`.
    switch (ran.error().code) {
      case platform::SubprocessError::Code::timedOut:
        return std::unexpected(failure(TextFailure::Code::tooSlow, "the PDF took longer than the time limit"));
      case platform::SubprocessError::Code::cancelled:
        return std::unexpected(failure(TextFailure::Code::stopped, "stopped"));
      case platform::SubprocessError::Code::cannotStart:
        return std::unexpected(failure(TextFailure::Code::noHelper, ran.error().message));
    }
  }
  // `status` is an exit status or a signal number, depending on exitedNormally. Without that test
  // a helper ended by signal 2 would be reported as "not a PDF".
  if (ran->exitedNormally && ran->status == kNoPDF) {
    return std::unexpected(failure(TextFailure::Code::notPDF, "not a PDF"));
  }
  if (ran->exitedNormally && ran->status == kTooManyPages) {
    return std::unexpected(failure(TextFailure::Code::tooManyPages, "more pages than the limit"));
  }
  if (ran->exitedNormally && ran->status == kTooLargeFile) {
    return std::unexpected(failure(TextFailure::Code::tooLargeFile, "the file is larger than the limit"));
  }
  // Running out of memory may end the helper by a signal or by some other status, so both come out
  // as tooLarge.
  if (!ran->exitedNormally || ran->status != 0) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, ran->exitedNormally
                                                                    ? "the PDF reader failed"
                                                                    : "the PDF reader ended by signal " +
                                                                          std::to_string(ran->status)));
  }
  return std::move(ran->output);
}

}  // namespace

std::expected<TextContent, TextFailure> readText(std::string_view data, const TextLimits& limits,
                                                 std::stop_token stop) {
  const std::vector<std::string> arguments{std::to_string(limits.memoryBytes), std::to_string(limits.pages),
                                           std::to_string(limits.textBytes)};
  // The head line and the text.
  auto output = run(arguments, std::string(data), limits.time, limits.textBytes + 256, std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  const size_t lineEnd = output->find('\n');
  TextContent content;
  if (lineEnd == std::string::npos || !readHead(std::string_view(*output).substr(0, lineEnd), content)) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, "the PDF reader gave no answer"));
  }
  content.text = output->substr(lineEnd + 1);
  return content;
}

std::expected<DrawnPage, TextFailure> drawPage(const std::string& path, int index, double dpi,
                                               const PageLimits& limits, std::stop_token stop) {
  // Written as !(dpi > 0) so that NaN is refused too; dpi <= 0 would let it through.
  if (index < 0 || !(dpi > 0)) return std::unexpected(failure(TextFailure::Code::notPDF, "no such page"));
  const std::vector<std::string> arguments{"--page",
                                           path,
                                           std::to_string(limits.fileBytes),
                                           std::to_string(limits.memoryBytes),
                                           std::to_string(limits.pages),
                                           std::to_string(index),
                                           std::to_string(dpi),
                                           std::to_string(limits.pixels)};
  // Two lines and the pixels, with room for a page drawn a little past the pixel limit.
  const uint64_t most = 512 + (limits.pixels + limits.pixels / 8) * 4;
  auto output = run(arguments, std::nullopt, limits.time, most, std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string_view answer(*output);
  const size_t headEnd = answer.find('\n');
  TextContent head;
  if (headEnd == std::string_view::npos || !readHead(answer.substr(0, headEnd), head)) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, "the PDF reader gave no answer"));
  }
  DrawnPage drawn{head.pages, head.locked, 0, 0, {}};
  const std::string_view rest = answer.substr(headEnd + 1);
  // Nothing after the head line means no page was drawn. That is a result, not a failure: the page
  // count and lock state are returned with a 0 × 0 picture.
  if (rest.empty()) return drawn;
  const size_t lineEnd = rest.find('\n');
  constexpr std::string_view kPicture = "picture ";
  const std::string_view line = rest.substr(0, lineEnd);
  // The search starts past the prefix, whose own space would match otherwise. In "picture 800 600"
  // it finds 11, so the width is the 3 characters from 8 and the height starts at 12.
  const size_t space = line.find(' ', kPicture.size());
  std::optional<int64_t> width, height;
  if (lineEnd != std::string_view::npos && line.starts_with(kPicture) && space != std::string_view::npos) {
    width = number(line.substr(kPicture.size(), space - kPicture.size()));
    height = number(line.substr(space + 1));
  }
  const std::string_view pixels = rest.substr(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
  // The sides are bounded before they are multiplied, so the product stays at 40,000,000,000 or
  // less and can't overflow. The exact match, 1,920,000 bytes for 800 × 600, also catches pixels
  // cut off by the output bound.
  if (!width || !height || *width <= 0 || *height <= 0 || *width > 100'000 || *height > 100'000 ||
      static_cast<uint64_t>(*width) * static_cast<uint64_t>(*height) * 4 != pixels.size()) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, "the PDF reader gave a broken picture"));
  }
  drawn.width = static_cast<int>(*width);
  drawn.height = static_cast<int>(*height);
  // The pixels kept in place: a large page is not held twice.
  const size_t start = output->size() - pixels.size();
  // `answer`, `rest` and `pixels` are views into this string and must not be used from here on;
  // the sizes were copied out above.
  output->erase(0, start);
  drawn.pixels = std::move(*output);
  return drawn;
}

}  // namespace tovik::pdf
