#pragma once
// MemoryIntake: turns the bytes of a file the user wants kept into a Memories::NewFile: the
// bytes to store, media type, kind and the file's words for the memory index. The kind is
// told from the content as a chat does (picture, PDF, UTF-8 text, with the same refusals);
// pictures are re-encoded for keeping and their words read by text recognition (Tesseract,
// English), both in the picture helper (src/PictureModule) under its limits.
//
// Stateless and thread-safe; the caller's thread waits for the helper, which may take a while
// on large pictures.

#include <chrono>
#include <cstdint>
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
  // Words are read from a picture scaled down to at most this many pixels.
  static constexpr int64_t wordsPixels = 4'000'000;
  // Decoding and recognising a picture's words end within this; past it there are none.
  static constexpr std::chrono::seconds wordsDeadline{60};

  // The new file for `data`, named `name`, with no origin. A picture is stored re-encoded
  // (ChatFiles::picture in keeping mode) with its words (wordsInPicture); a PDF as it is with
  // its text (no recognition on pages without text); UTF-8 text as it is.
  // Errors: tooBig (over ChatFiles::sizeLimit), unreadable (none of these kinds, or a stop
  // while a PDF is read), a PDF past a limit of the PDF reader (ChatFileProblem::pdfRefused).
  // Blocks while a PDF is read or a picture's words are recognised; `stop` ends either.
  [[nodiscard]] static std::expected<Memories::NewFile, ChatFileProblem> file(std::string_view data,
                                                                              std::string_view name,
                                                                              std::stop_token stop = {});

  // The text recognised in picture bytes, one line per line found, at most textLimit
  // characters, read from the picture scaled to wordsPixels; empty when nothing is found, the
  // bytes are no picture, the helper failed or met a limit, wordsDeadline passed or `stop` was
  // requested. Never fails.
  static std::string wordsInPicture(std::string_view data, std::stop_token stop = {});
};

}  // namespace tovik
