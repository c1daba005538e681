#include "Platform/SystemClipboard.h"

#include <cstdlib>
#include <vector>

#include "Platform/Subprocess.h"

namespace tovik::platform {
namespace {

struct Tool {
  std::string readProgram;
  std::vector<std::string> readArguments;
  std::string writeProgram;
  std::vector<std::string> writeArguments;
};

bool has(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v;
}

// The clipboard programs usable in this session, preferred first.
std::vector<Tool> tools() {
  std::vector<Tool> out;
  if (has("WAYLAND_DISPLAY")) {
    auto paste = findExecutable("wl-paste");
    auto copy = findExecutable("wl-copy");
    if (paste && copy) {
      out.push_back({*paste, {"--no-newline", "--type", "text/plain;charset=utf-8"}, *copy,
                     {"--type", "text/plain;charset=utf-8"}});
    }
  }
  if (has("DISPLAY")) {
    if (auto xclip = findExecutable("xclip")) {
      out.push_back({*xclip, {"-selection", "clipboard", "-out", "-target", "UTF8_STRING"}, *xclip,
                     {"-selection", "clipboard", "-in"}});
    }
    if (auto xsel = findExecutable("xsel")) {
      out.push_back({*xsel, {"--clipboard", "--output"}, *xsel, {"--clipboard", "--input"}});
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> readClipboardText(const ClipboardOptions& options, std::stop_token stop) {
  for (const auto& tool : tools()) {
    SubprocessOptions run;
    run.timeLimit = options.timeLimit;
    run.pipeGrace = std::chrono::milliseconds(200);
    auto result = runProcess(tool.readProgram, tool.readArguments, run, stop);
    if (!result) continue;
    if (result->status != 0) return std::nullopt;  // the clipboard holds no text
    return result->output;
  }
  return std::nullopt;
}

std::optional<std::string> readClipboardData(const std::string& type, uint64_t limit, const ClipboardOptions& options,
                                             std::stop_token stop) {
  std::vector<std::pair<std::string, std::vector<std::string>>> readers;
  if (has("WAYLAND_DISPLAY")) {
    if (auto paste = findExecutable("wl-paste")) readers.push_back({*paste, {"--no-newline", "--type", type}});
  }
  if (has("DISPLAY")) {
    if (auto xclip = findExecutable("xclip")) {
      readers.push_back({*xclip, {"-selection", "clipboard", "-out", "-target", type}});
    }
  }
  for (const auto& [program, arguments] : readers) {
    SubprocessOptions run;
    run.timeLimit = options.timeLimit;
    run.pipeGrace = std::chrono::milliseconds(200);
    // One byte past the limit is enough to refuse the rest.
    run.maxOutputBytes = limit + 1;
    auto result = runProcess(program, arguments, run, stop);
    if (!result) {
      // An owner that never answers is not asked again through another program.
      if (result.error().code != SubprocessError::Code::cannotStart) return std::nullopt;
      continue;
    }
    if (!result->exitedNormally || result->status != 0) return std::nullopt;  // no such form
    return std::move(result->output);
  }
  return std::nullopt;
}

bool writeClipboardText(const std::string& text, const ClipboardOptions& options, std::stop_token stop) {
  for (const auto& tool : tools()) {
    SubprocessOptions run;
    run.input = text;
    // The program stays in the background as the clipboard's owner: it must not hold our pipe.
    run.captureOutput = false;
    run.timeLimit = options.timeLimit;
    auto result = runProcess(tool.writeProgram, tool.writeArguments, run, stop);
    if (result && result->status == 0) return true;
  }
  return false;
}

}  // namespace tovik::platform
