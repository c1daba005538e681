#pragma once
// ChatFileProblem: why a file could not be taken into a chat or into memory, as one plain
// sentence for the user. Made only through its makers. A plain value.

#include <string>
#include <string_view>

namespace tovik {

struct ChatFileProblem {
  std::string message;

  // "<name>" is too big; names the size limit in millions of bytes.
  static ChatFileProblem tooBig(std::string_view name);
  // "<name>" is neither a picture, a PDF nor UTF-8 text, or could not be read.
  static ChatFileProblem unreadable(std::string_view name);
  // A PDF whose reading needed more memory than the reader may take.
  static ChatFileProblem pdfTooLarge(std::string_view name);
  // A PDF whose reading took longer than the reader's time limit.
  static ChatFileProblem pdfTooSlow(std::string_view name);
  // A PDF of more pages than the reader reads.
  static ChatFileProblem pdfTooManyPages(std::string_view name);
  // A message already carries the most attachments of one class; `what` is "images" or "files".
  static ChatFileProblem tooMany(std::string_view what);
  // The chosen back end cannot look at pictures.
  static ChatFileProblem cannotSee();
  // Storing the file failed.
  static ChatFileProblem notSaved();

  bool operator==(const ChatFileProblem&) const = default;
};

}  // namespace tovik
