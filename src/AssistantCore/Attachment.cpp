/*
 * Turns an attached file into what a message can carry: Base64 bytes, a text passage or a JSON
 * record. The record holds the file's path, not its content, so base64() and asText() find out
 * only when called whether the file is still there; a lost one gives none or a bracketed note. A
 * PDF involves two files: base64() reads the original, asText() the extracted text beside it.
 */
#include "Attachment.h"

#include <filesystem>

#include "AtomicFile.h"
#include "OutsideText.h"
#include "Text.h"

namespace tovik {

namespace {
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::unexpected<JSONError> fail(std::string m) { return std::unexpected(JSONError{std::move(m)}); }
}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Unsigned, so that a byte of 0x80 or more is not sign-extended when widened and does not spill
  // into its neighbours' bits.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with four zero bits: "M" (0x4D) splits into
  // 19 and 16, giving "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, which is distinct from none.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<size_t>(k)];
      // Padding counts only in the last two places of the last group; any other '=' reaches
      // value() and is refused as outside the alphabet.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, or three bytes. With two pads only the top byte is data:
    // "TQ==" leaves the low 16 bits zero and gives "M", while "TR==" leaves 0x1000 there and is
    // refused, so no two texts decode to the same bytes.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Canonical form: the bits that padding hides must be zero.
    if (pad == 2 && (n & 0xFFFF)) return std::nullopt;
    if (pad == 1 && (n & 0xFF)) return std::nullopt;
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::optional<Attachment::Kind> Attachment::kindFromText(std::string_view text) {
  if (text == "image") return Kind::image;
  if (text == "pdf") return Kind::pdf;
  if (text == "text") return Kind::text;
  return std::nullopt;
}

std::string_view Attachment::kindText(Kind kind) {
  switch (kind) {
    case Kind::image: return "image";
    case Kind::pdf: return "pdf";
    case Kind::text: return "text";
  }
  return "text";
}

std::string Attachment::extractedTextPath() const { return path + ".txt"; }

std::optional<std::string> Attachment::base64() const {
  std::error_code ec;
  // With `ec` a failed lookup reads as false instead of throwing. The test comes before readFile
  // because opening a pipe there would wait for a writer.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = readFile(path);
  if (!bytes) return std::nullopt;
  return base64Encode(*bytes);
}

// An unknown page count passes as whole; of known counts, 100 passes and 101 does not.
bool Attachment::isWholePDF() const { return kind == Kind::pdf && (!pages || *pages <= wholePageLimit); }

std::string Attachment::mention() const {
  return std::string("[The user attached the ") + (kind == Kind::image ? "image" : "file") + " \"" + name + "\".]";
}

std::string Attachment::missingNote() const {
  return "[The user attached the file \"" + name + "\". It is no longer available.]";
}

std::string Attachment::asText() const {
  if (kind == Kind::image) return "[The user attached the image \"" + name + "\". It cannot be shown to you here.]";
  std::string source = kind == Kind::pdf ? extractedTextPath() : path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return missingNote();
  auto bytes = readFile(source);
  if (!bytes) return missingNote();
  std::string body = text::validUTF8(*bytes);
  if (text::isBlank(body)) return "[The user attached the file \"" + name + "\". No text could be read from it.]";
  // Cut before the wrapper goes on, so the closing tag is there however long the file is.
  body = text::truncated(body, textLimit, "\n\u2026 (cut short: the file is longer than this)");
  return "<file name=\"" + name + "\">\n" + body + "\n</file>";
}

JSONValue Attachment::toJSON() const {
  JSONValue out = JSONValue::object(
      {{"kind", std::string(kindText(kind))}, {"name", name}, {"mediaType", mediaType}, {"path", path}});
  if (pages) out.set("pages", *pages);
  return out;
}

// Stops at the first bad member. The path is not looked up, so a record whose file is gone still
// loads.
std::expected<Attachment, JSONError> Attachment::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return fail("an attachment is not an object");
  Attachment a;
  auto kindText = json.string("kind");
  if (!kindText) return fail("missing or wrong member 'kind'");
  auto kind = kindFromText(*kindText);
  if (!kind) return fail("unknown attachment kind '" + *kindText + "'");
  a.kind = *kind;
  for (auto [key, field] : {std::pair{"name", &a.name}, {"mediaType", &a.mediaType}, {"path", &a.path}}) {
    auto v = json.string(key);
    if (!v) return fail(std::string("missing or wrong member '") + key + "'");
    *field = *v;
  }
  // Files attached before names were made visible on intake.
  a.name = text::visibleControls(a.name, false);
  // Absent and null both mean an unknown count, matching toJSON(), which leaves the member out.
  if (auto* p = json.get("pages"); p && !p->isNull()) {
    auto n = p->intValue();
    if (!n) return fail("member 'pages' is not a whole number");
    a.pages = *n;
  }
  return a;
}

}  // namespace tovik
