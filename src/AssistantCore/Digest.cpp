/*
 * Hashes through the lazily opened libcrypto table, then spells the digest out as text.
 */
#include "Digest.h"

#include "AssistantCore/CryptoLibrary.h"

namespace tovik {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const CryptoFunctions* c = crypto();
  // EVP_sha256 is itself reached through the table, so the null check comes first.
  if (!c || c->EVP_Digest(bytes.data(), bytes.size(), digest, &length, c->EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3A gives '3', then 'a'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace tovik
