#pragma once
// PKCE: the proof key of the authorization-code flow (S256). Thread-safe.

#include <string>
#include <string_view>

namespace tovik::PKCE {

// 32 random bytes from the system's secure source, base64url without padding (43 characters).
std::string verifier();
// SHA-256 of the verifier's bytes, base64url without padding (43 characters).
std::string challenge(std::string_view verifier);
// base64url without padding.
std::string base64URL(std::string_view bytes);

}  // namespace tovik::PKCE
