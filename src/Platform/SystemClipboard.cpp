/*
 * Reads and writes the desktop clipboard by running command-line programs through runProcess, one
 * run per request. Each call works out its candidates afresh from WAYLAND_DISPLAY, DISPLAY and
 * PATH, with the Wayland program ahead of the X11 ones, and tries them in that order. Whether a
 * failed run leads to the next candidate differs by function: plain text reads and writes go on
 * after any run error, while the reads of forms and offers go on only when a program could not be
 * started. No state is kept between calls.
 */
#include "Platform/SystemClipboard.h"

#include <algorithm>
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

// A variable that is set but empty counts as absent.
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
    // A Tool covers both directions, so one program without the other adds no entry. The reads of
    // other forms need only wl-paste and build their own lists.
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
    // A timeout moves on just as a failed launch does, and the next program gets the full time
    // limit again.
    if (!result) continue;
    // For a program ended by a signal, status holds the signal number, which is not zero, so that
    // case ends here too.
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
    // A member of a local is not moved implicitly on return; without the move the whole output
    // would be copied.
    return std::move(result->output);
  }
  return std::nullopt;
}

namespace {

// One clipboard program's ways to list the forms and to read one.
struct Reader {
  std::string program;
  std::vector<std::string> list;
  std::vector<std::string> readPrefix;  // followed by the form's name
};

std::vector<Reader> readers(bool primary) {
  std::vector<Reader> out;
  if (has("WAYLAND_DISPLAY")) {
    if (auto paste = findExecutable("wl-paste")) {
      if (primary) {
        out.push_back({*paste, {"--primary", "--list-types"}, {"--primary", "--no-newline", "--type"}});
      } else {
        out.push_back({*paste, {"--list-types"}, {"--no-newline", "--type"}});
      }
    }
  }
  if (has("DISPLAY")) {
    if (auto xclip = findExecutable("xclip")) {
      const std::string selection = primary ? "primary" : "clipboard";
      // TARGETS is the X11 target that a selection's owner answers with the names of the forms it
      // offers.
      out.push_back({*xclip, {"-selection", selection, "-out", "-target", "TARGETS"},
                     {"-selection", selection, "-out", "-target"}});
    }
  }
  return out;
}

// Splits at newlines, trims trailing carriage returns and spaces, and drops lines left empty:
// "a\r\n\nb" gives "a" and "b". The carriage returns matter because text/uri-list ends its lines
// with CRLF.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then lands past the size
    // and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::expected<ClipboardOffer, ClipboardFailure> readClipboardOffer(uint64_t limit, const ClipboardOptions& options,
                                                                  std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // Set once, before the loop, so that listing, reading and moving to another program all draw on
  // the same time.
  const auto deadline = Clock::now() + options.timeLimit;
  for (const auto& reader : readers(options.primary)) {
    // Each run has what is left of the one time limit.
    auto run = [&](const std::vector<std::string>& arguments,
                   uint64_t most) -> std::expected<std::optional<std::string>, ClipboardFailure> {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast drops fractions, so 0.6 ms left becomes 0. That must not reach runProcess, where
      // a zero time limit means none at all.
      if (left.count() <= 0) return std::unexpected(ClipboardFailure::noAnswer);
      SubprocessOptions bounds;
      bounds.timeLimit = left;
      // The grace periods come on top of the time left, so they are kept shorter than the defaults
      // to limit the overrun.
      bounds.killGrace = std::chrono::milliseconds(200);
      bounds.pipeGrace = std::chrono::milliseconds(200);
      bounds.maxOutputBytes = most + 1;
      auto result = runProcess(reader.program, arguments, bounds, stop);
      if (!result) {
        return std::unexpected(result.error().code == SubprocessError::Code::cannotStart ? ClipboardFailure::unavailable
                                                                                          : ClipboardFailure::noAnswer);
      }
      // Two levels of result: an error means the run itself failed, while an empty optional means
      // the program ran but did not deliver the form.
      if (!result->exitedNormally || result->status != 0) return std::optional<std::string>();  // no such form
      return std::optional<std::string>(std::move(result->output));
    };
    auto form = [&](const std::string& type, uint64_t most) {
      std::vector<std::string> arguments = reader.readPrefix;
      arguments.push_back(type);
      return run(arguments, most);
    };

    auto listed = run(reader.list, 64 * 1024);
    // Only a program that could not be started gives way to the next one. Once a listing has run,
    // this reader settles the outcome.
    if (!listed && listed.error() == ClipboardFailure::unavailable) continue;
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return std::unexpected(ClipboardFailure::empty);
    ClipboardOffer offer;
    offer.types = lines(**listed);
    if (offer.types.empty()) return std::unexpected(ClipboardFailure::empty);
    auto offers = [&](std::string_view type) {
      return std::find(offer.types.begin(), offer.types.end(), type) != offer.types.end();
    };

    if (offers("text/uri-list") || offers("x-special/gnome-copied-files")) {
      const bool plain = offers("text/uri-list");
      auto list = form(plain ? "text/uri-list" : "x-special/gnome-copied-files", limit);
      if (!list) return std::unexpected(list.error());
      if (*list) {
        offer.uris = lines(**list);
        // A file manager's list starts with "copy" or "cut".
        if (!plain && !offer.uris.empty()) offer.uris.erase(offer.uris.begin());
        // In text/uri-list, lines starting with "#" are comments, not files.
        std::erase_if(offer.uris, [](const std::string& line) { return line.starts_with("#"); });
      }
      // Files win over text, so text stays unset here. A list that was refused or held only
      // comments falls through to the text forms.
      if (!offer.uris.empty()) return offer;
    }
    for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
      if (!offers(type)) continue;
      auto text = form(type, limit);
      if (!text) return std::unexpected(text.error());
      if (*text) offer.text = std::move(**text);
      // Only the first offered form in the order above is tried; if it is refused, text stays
      // unset.
      break;
    }
    // Still a success with neither files nor text, for example when only "image/png" is offered:
    // types tells the caller what can be asked for.
    return offer;
  }
  return std::unexpected(ClipboardFailure::unavailable);
}

bool writeClipboardText(const std::string& text, const ClipboardOptions& options, std::stop_token stop) {
  for (const auto& tool : tools()) {
    SubprocessOptions run;
    run.input = text;
    // The program stays in the background as the clipboard's owner: it must not hold our pipe.
    run.captureOutput = false;
    run.timeLimit = options.timeLimit;
    auto result = runProcess(tool.writeProgram, tool.writeArguments, run, stop);
    // Any other outcome, a timeout included, hands the same text to the next program.
    if (result && result->status == 0) return true;
  }
  return false;
}

}  // namespace tovik::platform
