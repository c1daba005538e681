#pragma once
// Attachment: one file the user attached to a message: its kind, name, media type, the
// path of the app's copy, and a PDF's page count. A plain value; the views that read the
// file do so on every call, on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "JSONValue.h"

namespace tovik {

struct Attachment {
  enum class Kind { image, pdf, text };

  static constexpr size_t textLimit = 200'000;
  static constexpr int64_t wholePageLimit = 100;

  Kind kind = Kind::text;
  std::string name;
  std::string mediaType;
  std::string path;
  std::optional<int64_t> pages;

  static std::optional<Kind> kindFromText(std::string_view text);
  static std::string_view kindText(Kind kind);

  // `path` followed by ".txt": where a PDF's extracted text lies.
  std::string extractedTextPath() const;
  // The file's bytes in standard Base64; none when the file cannot be read.
  std::optional<std::string> base64() const;
  bool isWholePDF() const;
  // A text version for any model; never fails.
  std::string asText() const;
  std::string mention() const;
  std::string missingNote() const;

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<Attachment, JSONError> fromJSON(const JSONValue& json);

  bool operator==(const Attachment&) const = default;
};

// Standard Base64 (RFC 4648) with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict decoding; none for any character outside the alphabet or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tovik
