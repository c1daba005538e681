#pragma once
// MemoryKey: the one 256-bit key that seals every object of the memory, used as it is as the
// AES-256 key (no derivation). Only the user holds it, as a recovery code of 52 Crockford
// Base32 symbols in 13 groups of four ("XXXX-XXXX-...", 64 characters), or in a scannable form
// with the prefix "tovik-key:".
//
// An immutable value; safe to use from any thread. The bytes are wiped when a key goes away.
// Never log a key, its code or its scannable form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

class MemoryKey {
 public:
  static constexpr size_t kSize = 32;
  using Bytes = std::array<uint8_t, kSize>;

  static constexpr std::string_view scanPrefix = "tovik-key:";

  // A new random key from the system's cryptographic random source.
  // Aborts the process if that source fails: a predictable key must never be made.
  MemoryKey();
  explicit MemoryKey(const Bytes& bytes) : m_bytes(bytes) {}
  MemoryKey(const MemoryKey&) = default;
  MemoryKey& operator=(const MemoryKey&) = default;
  ~MemoryKey();

  const Bytes& bytes() const { return m_bytes; }

  // The recovery code: 52 symbols of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", most significant bit
  // first, the last symbol holding the final bit, in groups of four joined by "-".
  std::string recoveryCode() const;
  // scanPrefix followed by recoveryCode().
  std::string scannable() const;

  // Reads a recovery code, tolerantly: any letter case; white space and "-" anywhere are
  // skipped; "O" reads as "0", "I" and "L" as "1". Gives none unless the symbols make exactly
  // 32 bytes (52 symbols); bits left over after the last byte are ignored.
  static std::optional<MemoryKey> fromRecoveryCode(std::string_view text);
  // Reads the scannable form: white space trimmed at both ends, then "tovik-key:" exactly
  // (same letter case), then a recovery code. Gives none for anything else.
  static std::optional<MemoryKey> fromScanned(std::string_view text);

  // Constant-time comparison of the bytes.
  friend bool operator==(const MemoryKey& a, const MemoryKey& b);

 private:
  Bytes m_bytes;
};

}  // namespace tovik
