#include "Connectors/PKCE.h"

#include <array>
#include <cstdlib>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/CryptoLibrary.h"

namespace tovik::PKCE {

std::string base64URL(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string verifier() {
  std::array<unsigned char, 32> bytes{};
  if (!secureRandom(bytes)) {
    // No secure randomness: a sign-in must not go ahead with a guessable verifier.
    std::abort();
  }
  return base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  const CryptoFunctions* c = crypto();
  // Without libcrypto no challenge can be made: the sign-in then fails at the server rather
  // than going ahead with a challenge that is not the verifier's.
  if (!c) return {};
  c->SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace tovik::PKCE
