#include "AssistantCore/CryptoLibrary.h"

#include <dlfcn.h>
#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "AssistantCore/LazyLibrary.h"

namespace tovik {

namespace {

LazyLibrary& systemCrypto() {
  // Never destroyed: a thread nothing waits for (a capture being kept) may still seal when the
  // program quits.
  static auto* library = new LazyLibrary({"libcrypto.so.3"});
  return *library;
}

// OpenSSL frees its tables in an exit hook of its own, under such a thread; the system takes
// the memory back anyway. Asked before the library's first use, which registers that hook.
void keepPastExit() {
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (!crypto) return;
  using Init = int (*)(uint64_t, const void*);
  constexpr uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
  if (auto init = reinterpret_cast<Init>(dlsym(crypto, "OPENSSL_init_crypto"))) init(kNoAtExit, nullptr);
  dlclose(crypto);
}

}  // namespace

std::optional<CryptoFunctions> resolveCrypto(LazyLibrary& l) {
  CryptoFunctions c{};
  const bool found = l.resolveAll(
      c.RAND_bytes, "RAND_bytes", c.CRYPTO_memcmp, "CRYPTO_memcmp", c.EVP_CIPHER_fetch, "EVP_CIPHER_fetch",
      c.EVP_aes_256_gcm, "EVP_aes_256_gcm", c.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new", c.EVP_CIPHER_CTX_free,
      "EVP_CIPHER_CTX_free", c.EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl", c.EVP_EncryptInit_ex, "EVP_EncryptInit_ex",
      c.EVP_EncryptUpdate, "EVP_EncryptUpdate", c.EVP_EncryptFinal_ex, "EVP_EncryptFinal_ex", c.EVP_DecryptInit_ex,
      "EVP_DecryptInit_ex", c.EVP_DecryptUpdate, "EVP_DecryptUpdate", c.EVP_DecryptFinal_ex, "EVP_DecryptFinal_ex",
      c.EVP_sha256, "EVP_sha256", c.EVP_Digest, "EVP_Digest", c.EVP_MD_CTX_new, "EVP_MD_CTX_new", c.EVP_MD_CTX_free,
      "EVP_MD_CTX_free", c.EVP_DigestInit_ex, "EVP_DigestInit_ex", c.EVP_DigestUpdate, "EVP_DigestUpdate",
      c.EVP_DigestFinal_ex, "EVP_DigestFinal_ex", c.HMAC, "HMAC", c.SHA256, "SHA256");
  if (!found) return std::nullopt;
  return c;
}

const CryptoFunctions* crypto() {
  static const std::optional<CryptoFunctions> table = [] {
    auto found = resolveCrypto(systemCrypto());
    if (found) keepPastExit();
    return found;
  }();
  return table ? &*table : nullptr;
}

std::string cryptoFailure() { return systemCrypto().failure(); }

bool secureRandom(std::span<unsigned char> out) {
  if (const CryptoFunctions* c = crypto()) return c->RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool sameSecretBytes(const void* a, const void* b, size_t size) {
  const CryptoFunctions* c = crypto();
  return c && c->CRYPTO_memcmp(a, b, size) == 0;
}

void wipeSecret(void* data, size_t size) { explicit_bzero(data, size); }

}  // namespace tovik
