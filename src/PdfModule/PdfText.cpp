#include "PdfModule/PdfText.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <vector>

#include "AssistantCore/LazyLibrary.h"
#include "Platform/Subprocess.h"

namespace tovik::pdf {

namespace {

constexpr int kNoPDF = 2;
constexpr int kTooManyPages = 3;

std::optional<std::string> helper() {
  for (const std::string& file : LazyLibrary::moduleFiles("tovik-pdf-text", TOVIK_PDF_TEXT_HELPER_BUILD_PATH)) {
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return std::nullopt;
}

TextFailure failure(TextFailure::Code code, std::string message) { return TextFailure{code, std::move(message)}; }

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
  const size_t locked = line.find(kLocked);
  if (locked == std::string_view::npos) return false;
  auto pages = number(line.substr(kPages.size(), locked - kPages.size()));
  const std::string_view flag = line.substr(locked + kLocked.size());
  if (!pages || *pages < 0 || (flag != "0" && flag != "1")) return false;
  content.pages = *pages;
  content.locked = flag == "1";
  return true;
}

}  // namespace

std::expected<TextContent, TextFailure> readText(std::string_view data, const TextLimits& limits,
                                                 std::stop_token stop) {
  const auto program = helper();
  if (!program) return std::unexpected(failure(TextFailure::Code::noHelper, "tovik-pdf-text was not found"));
  platform::SubprocessOptions options;
  options.input = std::string(data);
  options.timeLimit = limits.time;
  options.killGrace = std::chrono::milliseconds(200);
  options.pipeGrace = std::chrono::milliseconds(200);
  // The head line and the text; whatever comes past that is dropped unread.
  options.maxOutputBytes = limits.textBytes + 256;
  const std::vector<std::string> arguments{std::to_string(limits.memoryBytes), std::to_string(limits.pages),
                                           std::to_string(limits.textBytes)};
  auto ran = platform::runProcess(*program, arguments, options, stop);
  if (!ran) {
    switch (ran.error().code) {
      case platform::SubprocessError::Code::timedOut:
        return std::unexpected(failure(TextFailure::Code::tooSlow, "the PDF took longer than the time limit"));
      case platform::SubprocessError::Code::cancelled:
        return std::unexpected(failure(TextFailure::Code::stopped, "stopped"));
      case platform::SubprocessError::Code::cannotStart:
        return std::unexpected(failure(TextFailure::Code::noHelper, ran.error().message));
    }
  }
  if (ran->exitedNormally && ran->status == kNoPDF) {
    return std::unexpected(failure(TextFailure::Code::notPDF, "not a PDF"));
  }
  if (ran->exitedNormally && ran->status == kTooManyPages) {
    return std::unexpected(failure(TextFailure::Code::tooManyPages, "more pages than the limit"));
  }
  if (!ran->exitedNormally || ran->status != 0) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, ran->exitedNormally
                                                                    ? "the PDF reader failed"
                                                                    : "the PDF reader ended by signal " +
                                                                          std::to_string(ran->status)));
  }
  const size_t lineEnd = ran->output.find('\n');
  TextContent content;
  if (lineEnd == std::string::npos || !readHead(std::string_view(ran->output).substr(0, lineEnd), content)) {
    return std::unexpected(failure(TextFailure::Code::tooLarge, "the PDF reader gave no answer"));
  }
  content.text = ran->output.substr(lineEnd + 1);
  return content;
}

}  // namespace tovik::pdf
