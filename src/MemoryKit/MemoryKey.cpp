/*
 * Makes, compares and wipes 32-byte keys and converts them to and from text. Encoding and decoding
 * are mirror images: each shifts bits through an accumulator, highest first, regrouping 8-bit
 * bytes and 5-bit symbols. The scannable form only adds a prefix around the recovery code, and the
 * working buffers are wiped before each conversion returns.
 */
#include "MemoryKit/MemoryKey.h"

#include <cstdlib>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"

namespace tovik {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Symbol value of each ASCII character, -1 for none; "O", "I" and "L" read as "0", "1", "1".
struct SymbolTable {
  int values[128];
  SymbolTable() {
    // "U" and all lower-case letters keep -1, so input must be upper-cased before the lookup.
    for (int& v : values) v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    values['O'] = 0;
    values['I'] = 1;
    values['L'] = 1;
  }
};

const SymbolTable& symbols() {
  static const SymbolTable table;  // initialised once, thread-safe
  return table;
}

}  // namespace

MemoryKey::MemoryKey() {
  if (!secureRandom(m_bytes)) {
    log().critical("the cryptographic random source failed; refusing to make a key");
    std::abort();
  }
}

MemoryKey::~MemoryKey() { wipeSecret(m_bytes.data(), m_bytes.size()); }

bool operator==(const MemoryKey& a, const MemoryKey& b) {
  return sameSecretBytes(a.m_bytes.data(), b.m_bytes.data(), MemoryKey::kSize);
}

std::string MemoryKey::recoveryCode() const {
  std::string symbolsOut;
  // 256 bits need 52 symbols; reserving them up front avoids a reallocation that would leave an
  // unwiped copy behind.
  symbolsOut.reserve(52);
  uint32_t accumulator = 0;
  int bits = 0;
  for (uint8_t byte : m_bytes) {
    accumulator = (accumulator << 8) | byte;
    bits += 8;
    // Bytes FF 00 give 31, 28 and 0, so "ZW0", with one bit carried over.
    while (bits >= 5) {
      bits -= 5;
      symbolsOut.push_back(kAlphabet[(accumulator >> bits) & 31]);
    }
  }
  // 51 symbols take 255 bits; the last bit moves to the top of its symbol, which is therefore "0"
  // or "G".
  if (bits > 0) symbolsOut.push_back(kAlphabet[(accumulator << (5 - bits)) & 31]);

  std::string code;
  code.reserve(symbolsOut.size() + symbolsOut.size() / 4);
  for (size_t i = 0; i < symbolsOut.size(); ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    code.push_back(symbolsOut[i]);
  }
  wipeSecret(symbolsOut.data(), symbolsOut.size());
  return code;
}

std::string MemoryKey::scannable() const { return std::string(scanPrefix) + recoveryCode(); }

std::optional<MemoryKey> MemoryKey::fromRecoveryCode(std::string_view input) {
  const SymbolTable& table = symbols();
  std::string upper = text::uppercased(input);
  Bytes bytes{};
  size_t count = 0;
  uint32_t accumulator = 0;
  int bits = 0;
  bool valid = true;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(upper.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(upper.data(), i, length, c);
    if (c == '-' || (c >= 0 && u_isUWhiteSpace(c))) continue;
    // Ill-formed UTF-8 gives a negative c, which must not index the table.
    int value = (c >= 0 && c < 128) ? table.values[c] : -1;
    if (value < 0) {
      valid = false;
      break;
    }
    // At most 7 bits wait here, so 12 with the new symbol; the mask drops only used ones.
    accumulator = ((accumulator << 5) | static_cast<uint32_t>(value)) & 0xFFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // 52 symbols leave 4 spare bits; a 53rd makes 9 and ends here.
      if (count == kSize) {  // more than 32 bytes: not a key
        valid = false;
        break;
      }
      bytes[count++] = static_cast<uint8_t>((accumulator >> bits) & 255);
    }
  }
  // Bad input breaks out of the loop instead of returning, so both wipes still run.
  wipeSecret(upper.data(), upper.size());
  std::optional<MemoryKey> key;
  if (valid && count == kSize) key.emplace(bytes);
  wipeSecret(bytes.data(), bytes.size());
  return key;
}

std::optional<MemoryKey> MemoryKey::fromScanned(std::string_view input) {
  std::string trimmed = text::trimWhitespace(input);
  std::optional<MemoryKey> key;
  if (trimmed.starts_with(scanPrefix)) key = fromRecoveryCode(std::string_view(trimmed).substr(scanPrefix.size()));
  wipeSecret(trimmed.data(), trimmed.size());
  return key;
}

}  // namespace tovik
