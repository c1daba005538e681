/*
 * Builds lookup tables from a tokenizer's JSON and uses them to turn token ids into UTF-8 text.
 * Loading checks the file's size, reads it and hands it to the parser, which first maps each
 * vocabulary entry back to raw bytes and then takes the added tokens out of the text table.
 * Decoding joins the bytes of all ids and only then repairs invalid UTF-8.
 */
#include "WhisperEngine/WhisperTokenizer.h"

#include <array>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

namespace {

// Byte-level BPE writes every byte as a printable character: printable Latin-1 bytes stand
// for themselves, the others for the code points from U+0100 upwards in byte order.
std::array<int, 256> byteToCodePoint() {
  std::array<int, 256> table{};
  int next = 256;
  for (int b = 0; b < 256; ++b) {
    // Bytes 0x00 to 0x20 are the first 33 without a character of their own, so a space (0x20)
    // becomes 256 + 32 = U+0120. The last one, 0xAD, becomes U+0143.
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    table[b] = printable ? b : next++;
  }
  return table;
}

std::unordered_map<int, unsigned char> codePointToByte() {
  std::unordered_map<int, unsigned char> map;
  const auto table = byteToCodePoint();
  for (int b = 0; b < 256; ++b) map[table[b]] = static_cast<unsigned char>(b);
  return map;
}

// The bytes a vocabulary entry stands for; none when it holds a character outside the map.
std::optional<std::string> tokenBytes(std::string_view token, const std::unordered_map<int, unsigned char>& map) {
  std::string out;
  size_t i = 0;
  while (i < token.size()) {
    const auto c = static_cast<unsigned char>(token[i]);
    int codePoint = 0;
    int length = 1;
    if (c < 0x80) {
      codePoint = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < token.size()) {
      // Joins the payload bits of a two-byte UTF-8 character: C4 A0 gives (4 << 6) | 0x20 =
      // U+0120, which the map turns back into a space.
      codePoint = ((c & 0x1F) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3F);
      length = 2;
    } else {
      return std::nullopt;  // the map only reaches U+0143
    }
    auto it = map.find(codePoint);
    if (it == map.end()) return std::nullopt;
    out.push_back(static_cast<char>(it->second));
    i += static_cast<size_t>(length);
  }
  return out;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string validUTF8(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Length 0 marks a byte that cannot start a character, such as a stray continuation byte.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 lie beyond
    // U+10FFFF.
    bool ok = length > 0 && i + length <= bytes.size() && !(length == 2 && c < 0xC2) && !(c > 0xF4);
    for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && length == 3) {
      const auto d = static_cast<unsigned char>(bytes[i + 1]);
      // Rejects overlong forms after E0 and the surrogates U+D800 to U+DFFF after ED.
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (ok && length == 4) {
      const auto d = static_cast<unsigned char>(bytes[i + 1]);
      // Rejects overlong forms after F0 and values above U+10FFFF after F4.
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Steps over a single byte so that a valid character right behind is kept: E2 82 41 becomes
      // two U+FFFD and "A".
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::expected<WhisperTokenizer, std::string> WhisperTokenizer::load(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::unexpected("tokenizer: " + error.message());
  if (size > kMaxFileBytes) return std::unexpected("tokenizer: the file is too large");
  auto text = readFile(file);
  if (!text) return std::unexpected("tokenizer: " + text.error().message());
  return parse(*text);
}

std::expected<WhisperTokenizer, std::string> WhisperTokenizer::parse(std::string_view json) {
  auto root = JSONValue::parse(json);
  if (!root) return std::unexpected("tokenizer: " + root.error().message);
  const JSONValue* model = root->get("model");
  const JSONValue* vocab = model ? model->get("vocab") : nullptr;
  if (!vocab || !vocab->objectValue()) return std::unexpected("tokenizer: no vocabulary");

  WhisperTokenizer tokenizer;
  const auto map = codePointToByte();
  for (const auto& [token, value] : *vocab->objectValue()) {
    auto id = value.intValue();
    if (!id) continue;
    tokenizer.m_ids[token] = *id;
    // An entry that does not map to bytes can still be found by `idOf`, but adds nothing to
    // decoded text.
    if (auto bytes = tokenBytes(token, map)) tokenizer.m_tokens[*id] = std::move(*bytes);
  }
  // Has to follow the vocabulary loop: an id listed in both places would otherwise get its text
  // back after the erase.
  if (const JSONValue* added = root->get("added_tokens"); added && added->arrayValue()) {
    for (const auto& entry : *added->arrayValue()) {
      auto id = entry.get("id") ? entry.get("id")->intValue() : std::nullopt;
      auto content = entry.string("content");
      if (!id || !content) continue;
      tokenizer.m_special.insert(*id);
      tokenizer.m_tokens.erase(*id);
      if (*content == "<|startoftranscript|>") tokenizer.m_start = *id;
      if (*content == "<|notimestamps|>") tokenizer.m_noTimestamps = *id;
      if (*content == "<|endoftext|>") tokenizer.m_end = *id;
    }
  }
  // The ids start at -1, so a negative one was not found. The recognizer needs two of them for its
  // prompt and the third to stop.
  if (tokenizer.m_start < 0 || tokenizer.m_noTimestamps < 0 || tokenizer.m_end < 0) {
    return std::unexpected("tokenizer: a special token is missing");
  }
  return tokenizer;
}

int64_t WhisperTokenizer::idOf(std::string_view token) const {
  auto it = m_ids.find(std::string(token));
  return it == m_ids.end() ? -1 : it->second;
}

std::string WhisperTokenizer::decode(std::span<const int64_t> ids) const {
  std::string bytes;
  for (int64_t id : ids) {
    if (m_special.contains(id)) continue;
    // Bytes are gathered across tokens because a character may be split between them: C3 from one
    // and A9 from the next make "é", while checking each alone would give two U+FFFD. Unknown ids
    // are skipped.
    if (auto it = m_tokens.find(id); it != m_tokens.end()) bytes += it->second;
  }
  return validUTF8(bytes);
}

}  // namespace tovik
