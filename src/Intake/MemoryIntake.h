#pragma once
// MemoryIntake: turns the bytes of a file the user wants kept into a Memories::NewFile: the
// bytes to store, media type, kind and the file's words for the memory index. The kind is
// told from the content as a chat does (picture, PDF, UTF-8 text, with the same refusals);
// pictures are re-encoded for keeping and their words read by text recognition (Tesseract,
// English).
//
// Stateless and thread-safe; text recognition runs on the caller's thread and may take a
// while on large pictures.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "Intake/ChatFileProblem.h"
#include "MemoryKit/Memories.h"

namespace tovik {

class MemoryIntake {
 public:
  // Most characters of words kept for one file.
  static constexpr size_t textLimit = 100'000;

  // The new file for `data`, named `name`, with no origin. A picture is stored re-encoded
  // (ChatFiles::picture in keeping mode) with the words of the full-size picture; a PDF as it
  // is with its text (no recognition on pages without text); UTF-8 text as it is.
  // Errors: tooBig (over ChatFiles::sizeLimit), unreadable (none of these kinds, or a PDF past
  // a limit of the PDF reader, or a stop while it reads). Blocks while a PDF is read.
  [[nodiscard]] static std::expected<Memories::NewFile, ChatFileProblem> file(std::string_view data,
                                                                              std::string_view name,
                                                                              std::stop_token stop = {});

  // The text recognised in picture bytes, one line per line found, at most textLimit
  // characters; empty when nothing is found or the bytes are no picture. Never fails.
  static std::string wordsInPicture(std::string_view data);
};

}  // namespace tovik
