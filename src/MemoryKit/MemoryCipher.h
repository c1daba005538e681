#pragma once
// MemoryCipher: seals and opens every object the memory keeps on disk or sends away.
// A sealed object is authenticated encryption with AES-256-GCM:
//
//   offset 0   4 bytes  mark "CWM1"
//   offset 4  12 bytes  nonce, fresh and random for every seal
//   offset 16  n bytes  ciphertext (as long as the plaintext)
//   16 + n    16 bytes  authentication tag
//
// A short label (the object's name) is bound in as associated data and never stored, so an
// object opens only with the right key and only under the name it was sealed for.
// Stateless; both operations may run on any thread at once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryKey.h"

namespace tovik {

class MemoryCipher {
 public:
  static constexpr std::string_view mark = "CWM1";
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  // A sealed object is this much longer than its plaintext.
  static constexpr size_t kOverhead = mark.size() + kNonceSize + kTagSize;

  // Seals `data` under `key`, binding `label` (its UTF-8 bytes) as associated data.
  // Errors: notSaved when the cipher library or the random source fails.
  [[nodiscard]] static std::expected<std::string, MemoryError> seal(std::string_view data, const MemoryKey& key,
                                                                    std::string_view label);

  // Opens a sealed object. Errors: unreadable for a missing mark, a short object, a wrong key,
  // a wrong label or any changed byte alike (the causes are not told apart).
  [[nodiscard]] static std::expected<std::string, MemoryError> open(std::string_view sealed, const MemoryKey& key,
                                                                    std::string_view label);
};

namespace detail {
// Seals with a given nonce. Only for checking the cipher against published vectors: a nonce
// must never be used twice with one key, so real seals always take a fresh random one.
[[nodiscard]] std::expected<std::string, MemoryError> sealWithNonce(std::string_view data, const MemoryKey& key,
                                                                    std::string_view label,
                                                                    std::span<const uint8_t, 12> nonce);
}  // namespace detail

}  // namespace tovik
