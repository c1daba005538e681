#include "Storage/AsideName.h"

#include "AssistantCore/CryptoLibrary.h"

namespace tovik {

std::string asideSuffix(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const CryptoFunctions* c = crypto();
  std::string out = ".unreadable-";
  if (!c || c->EVP_Digest(bytes.data(), bytes.size(), digest, &size, c->EVP_sha256(), nullptr) != 1) return out + "0";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace tovik
