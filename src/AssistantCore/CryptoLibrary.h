#pragma once
// libcrypto (OpenSSL), opened at the first call rather than at start: the launch before the
// tray icon needs none of it, and loading it costs every start a few milliseconds.
//
// Callers take the table and treat null as the library's failure, through their own error
// paths: `if (const CryptoFunctions* c = crypto()) c->EVP_Digest(...)`. Thread-safe.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tovik {

class LazyLibrary;

// The libcrypto functions we call, named as the library names them.
struct CryptoFunctions {
  decltype(&::RAND_bytes) RAND_bytes;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
  decltype(&::EVP_CIPHER_fetch) EVP_CIPHER_fetch;
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::EVP_Digest) EVP_Digest;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
  decltype(&::HMAC) HMAC;
  decltype(&::SHA256) SHA256;
};

// The system's libcrypto, opened on the first call; null when it cannot be opened or lacks a
// function (logged once; `cryptoFailure()` says why).
const CryptoFunctions* crypto();
[[nodiscard]] std::string cryptoFailure();

// Fills a table from `library`; nullopt when it does not load or lacks a function.
std::optional<CryptoFunctions> resolveCrypto(LazyLibrary& library);

// Fills `out` from a cryptographically secure source: libcrypto's generator, or the kernel's
// (getrandom) when libcrypto cannot be opened. False only when neither gives bytes.
[[nodiscard]] bool secureRandom(std::span<unsigned char> out);

// Whether the two equal-sized buffers hold the same bytes, in time that does not depend on
// where they differ. False when libcrypto cannot be opened: a secret is never taken as matching.
[[nodiscard]] bool sameSecretBytes(const void* a, const void* b, size_t size);

// Overwrites a secret so the compiler cannot drop the write (no library needed, so a key
// going out of scope never loads libcrypto).
void wipeSecret(void* data, size_t size);

}  // namespace tovik
