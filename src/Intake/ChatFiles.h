#pragma once
// ChatFiles: the files of chat attachments. A file dropped, picked or pasted into a chat is
// told apart by its content (picture, PDF or UTF-8 text), refused when too large or
// unreadable, re-encoded when it is a picture, and stored in a folder of its chat:
// `directory`/<chat id>-files/<new UUID>.<ending>, a PDF's text beside it as ".txt". With a
// shelf, every stored file is copied onto it as well, under "<chat id>-files.<file name>",
// and materialize() brings missing files back from it.
//
// A value with no state beyond its two fields; thread-safe as far as the file system and the
// shelf are. Files are read whole into memory, bounded by sizeLimit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Attachment.h"
#include "Intake/ChatFileProblem.h"
#include "Storage/ChatShelf.h"

namespace tovik {

struct ChatFiles {
  // Largest accepted file in bytes; a file of exactly this size is accepted.
  static constexpr int64_t sizeLimit = 20'000'000;
  // Attachments of one class that one message may carry (enforced by the chat session).
  static constexpr int countLimit = 4;
  // Pictures claiming more pixels than this are refused before a row is decoded: a few
  // compressed bytes can claim billions.
  static constexpr int64_t mostPixels = 100'000'000;
  // Longest side in pixels of every stored picture.
  static constexpr int longestSide = 1568;
  // JPEG quality of pictures re-encoded for keeping in memory.
  static constexpr double keepingQuality = 0.6;
  // JPEG quality of chat pictures.
  static constexpr double chatQuality = 0.85;
  // Largest opaque PNG, in pixels, that a chat keeps as PNG.
  static constexpr int64_t largestOpaquePNG = 1'600'000;
  // Longest stored PDF text, in characters (one more than an attachment passes on, so a
  // longer text reads as cut short).
  static constexpr size_t pdfTextLimit = 200'001;

  // A re-encoded picture.
  struct Picture {
    std::string data;
    std::string mediaType;  // "image/jpeg" or "image/png"
    std::string ending;     // "jpg" or "png"
    bool operator==(const Picture&) const = default;
  };

  // The folder of the conversation files; chat folders are made inside it.
  std::filesystem::path directory;
  // The chat shelf of the conversation store; none when conversations are plain files.
  std::shared_ptr<ChatShelf> shelf;

  // Takes a file from disk. A regular file larger than sizeLimit is refused before it is
  // read; anything that is not a regular file, or fails to read, is unreadable.
  // Errors: tooBig, unreadable, notSaved.
  [[nodiscard]] std::expected<Attachment, ChatFileProblem> add(const std::filesystem::path& file,
                                                               std::string_view chat,
                                                               std::stop_token stop = {}) const;
  // Takes bytes (a paste, or a file read by the call above). Errors: tooBig, unreadable
  // (nothing written; also a stop while a PDF is read), a PDF past a limit of the PDF reader
  // (pdfTooLarge, pdfTooSlow, pdfTooManyPages); notSaved (the chat id is not a plain id, or
  // writing failed). Blocks while a PDF is read; `stop` ends the read.
  [[nodiscard]] std::expected<Attachment, ChatFileProblem> add(std::string_view data, std::string_view name,
                                                               std::string_view chat,
                                                               std::stop_token stop = {}) const;
  // Deletes the attachment's stored file and text companion, and their shelf copies.
  // Only paths of the stored-file form are touched. Never fails.
  void remove(const Attachment& attachment) const;
  // Deletes the chat's folder and every shelf entry of the chat. Never fails.
  void deleteChat(std::string_view chat) const;
  // Writes missing stored files (and text companions) of `attachments` back from the shelf;
  // existing files are left alone. Only paths of the stored-file form are written. Never fails.
  void materialize(const std::vector<Attachment>& attachments) const;
  // `directory`/<chat>-files.
  std::filesystem::path folder(std::string_view chat) const;

  // Re-encodes picture bytes: orientation applied, at most longestSide pixels on the longer
  // side. `keeping` false is the chat's mode (PNG for transparency and small PNG sources,
  // else JPEG 0.85); true is the memory's (flattened onto white, JPEG 0.6, or PNG when that
  // is smaller for a PNG source). None when the bytes are not a picture this build reads, or
  // claim more than mostPixels.
  static std::optional<Picture> picture(std::string_view data, bool keeping);
};

}  // namespace tovik
