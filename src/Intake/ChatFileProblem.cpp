/*
 * Builds the user's sentences for each refusal. Names go in exactly as given, so the caller makes
 * control characters visible first, as ChatFiles::add does.
 */
#include "Intake/ChatFileProblem.h"

#include <fmt/format.h>

#include "Intake/ChatFiles.h"

namespace tovik {

ChatFileProblem ChatFileProblem::tooBig(std::string_view name) {
  // Integer division: 20'000'000 bytes reads as "20 MB", and a limit between whole millions would
  // be rounded down.
  return {fmt::format("\"{}\" is too big. Files up to {} MB can be added.", name, ChatFiles::sizeLimit / 1'000'000)};
}

ChatFileProblem ChatFileProblem::unreadable(std::string_view name) {
  return {fmt::format("\"{}\" can't be read here. Images, PDFs and text files can be added.", name)};
}

ChatFileProblem ChatFileProblem::pdfTooLarge(std::string_view name) {
  return {fmt::format("\"{}\" can't be added: reading it needs more memory than Tovik gives one file.", name)};
}

ChatFileProblem ChatFileProblem::pdfTooSlow(std::string_view name) {
  return {fmt::format("\"{}\" can't be added: reading it took longer than Tovik gives one file.", name)};
}

ChatFileProblem ChatFileProblem::pdfTooManyPages(std::string_view name) {
  // The page count is fixed text, not taken from a constant, so it does not follow a changed
  // limit.
  return {fmt::format("\"{}\" can't be added: it has more than 5,000 pages.", name)};
}

ChatFileProblem ChatFileProblem::tooMany(std::string_view what) {
  // With "images" this reads "A message can carry 4 images at most."
  return {fmt::format("A message can carry {} {} at most.", ChatFiles::countLimit, what)};
}

ChatFileProblem ChatFileProblem::cannotSee() {
  return {"Antigravity can't look at images. PDFs and text files can be added."};
}

ChatFileProblem ChatFileProblem::notSaved() { return {"The file couldn't be saved."}; }

}  // namespace tovik
