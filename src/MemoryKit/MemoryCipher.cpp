/*
 * Seals byte strings with AES-256-GCM and opens them again, through libcrypto functions reached by
 * a table that may be absent. A sealed string is laid out as mark, nonce, cipher text, tag. The
 * label is authenticated but not stored in it, so opening needs the same key and the same label as
 * sealing. Both directions share the context setup and the chunked feeding of data, and both
 * report failure as a MemoryError.
 */
#include "MemoryKit/MemoryCipher.h"

#include <array>
#include <limits>
#include <memory>

#include "AssistantCore/CryptoLibrary.h"

namespace tovik {

namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(CryptoFunctions::EVP_CIPHER_CTX_free)>;

// The cipher, fetched from the provider once: an implicit fetch on every seal costs more
// than sealing a small note.
const EVP_CIPHER* aes256gcm(const CryptoFunctions& c) {
  // The static is initialised once, even when several threads arrive together, and the result is
  // shared by all later calls. If the fetch gives null, the built-in cipher object takes its
  // place.
  static const EVP_CIPHER* const cipher = [&c] {
    const EVP_CIPHER* fetched = c.EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : c.EVP_aes_256_gcm();
  }();
  return cipher;
}

// Null when libcrypto cannot be opened.
Context newContext(const CryptoFunctions* c) {
  // An empty unique_ptr never calls its deleter, so the null deleter here does no harm.
  if (!c) return Context(nullptr, nullptr);
  return Context(c->EVP_CIPHER_CTX_new(), c->EVP_CIPHER_CTX_free);
}

// libcrypto takes lengths as int, so longer input is split. With a 32-bit int this is 1073741823
// bytes: 3 GiB goes through as three full chunks and one of 3 bytes.
constexpr int kMaxChunk = std::numeric_limits<int>::max() / 2;

auto* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Feeds `in` through the context in int-sized pieces; `out` null for associated data.
bool update(const CryptoFunctions& c, EVP_CIPHER_CTX* ctx, unsigned char* out, std::string_view in, bool encrypt) {
  size_t done = 0;
  while (done < in.size()) {
    int chunk = static_cast<int>(std::min<size_t>(in.size() - done, kMaxChunk));
    int written = 0;
    unsigned char* target = out ? out + done : nullptr;
    int ok = encrypt ? c.EVP_EncryptUpdate(ctx, target, &written, bytesOf(in) + done, chunk)
                     : c.EVP_DecryptUpdate(ctx, target, &written, bytesOf(in) + done, chunk);
    // GCM puts out as many bytes as it takes in, so a different count means failure. Empty input
    // skips the loop and succeeds.
    if (ok != 1 || (out && written != chunk)) return false;
    done += static_cast<size_t>(chunk);
  }
  return true;
}

// The caller supplies the nonce and must never repeat one under the same key, as GCM loses its
// protection then.
std::expected<std::string, MemoryError> sealWith(std::string_view data, const MemoryKey& key, std::string_view label,
                                                 std::span<const uint8_t, 12> nonce) {
  const auto failed = std::unexpected(MemoryError::notSaved());
  const CryptoFunctions* c = crypto();
  Context ctx = newContext(c);
  if (!ctx) return failed;
  // The order matters: cipher first, then nonce length, and only then the key and the nonce, which
  // is read at that length.
  if (c->EVP_EncryptInit_ex(ctx.get(), aes256gcm(*c), nullptr, nullptr, nullptr) != 1 ||
      c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, MemoryCipher::kNonceSize, nullptr) != 1 ||
      c->EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1)
    return failed;

  std::string out;
  out.resize(MemoryCipher::kOverhead + data.size());
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  std::copy(MemoryCipher::mark.begin(), MemoryCipher::mark.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), p + MemoryCipher::mark.size());
  unsigned char* cipherText = p + MemoryCipher::mark.size() + MemoryCipher::kNonceSize;

  // GCM requires the associated data before any text, so the label goes first.
  if (!update(*c, ctx.get(), nullptr, label, true) || !update(*c, ctx.get(), cipherText, data, true)) return failed;
  int tail = 0;
  if (c->EVP_EncryptFinal_ex(ctx.get(), cipherText + data.size(), &tail) != 1 || tail != 0) return failed;
  // The tag exists only after the final step. It lands directly behind the cipher text, in space
  // the resize already reserved.
  if (c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, MemoryCipher::kTagSize, cipherText + data.size()) != 1)
    return failed;
  return out;
}

}  // namespace

// Draws a fresh random nonce each time, so sealing the same data twice gives different bytes.
std::expected<std::string, MemoryError> MemoryCipher::seal(std::string_view data, const MemoryKey& key,
                                                           std::string_view label) {
  std::array<uint8_t, kNonceSize> nonce{};
  if (!crypto() || !secureRandom(nonce)) return std::unexpected(MemoryError::notSaved());
  return sealWith(data, key, label, nonce);
}

// A wrong key, a wrong label, damaged bytes and a missing libcrypto all give the same unreadable
// error.
std::expected<std::string, MemoryError> MemoryCipher::open(std::string_view sealed, const MemoryKey& key,
                                                           std::string_view label) {
  const auto failed = std::unexpected(MemoryError::unreadable());
  if (!sealed.starts_with(mark)) return failed;
  sealed.remove_prefix(mark.size());
  // Keeps the length subtraction below from wrapping around. Exactly nonce plus tag is accepted:
  // that is sealed empty data.
  if (sealed.size() < kNonceSize + kTagSize) return failed;
  std::string_view nonce = sealed.substr(0, kNonceSize);
  std::string_view cipherText = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::array<unsigned char, kTagSize> tag{};
  std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());

  const CryptoFunctions* c = crypto();
  Context ctx = newContext(c);
  if (!ctx) return failed;
  if (c->EVP_DecryptInit_ex(ctx.get(), aes256gcm(*c), nullptr, nullptr, nullptr) != 1 ||
      c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      c->EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), bytesOf(nonce)) != 1)
    return failed;

  std::string plain;
  plain.resize(cipherText.size());
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (!update(*c, ctx.get(), nullptr, label, false) || !update(*c, ctx.get(), out, cipherText, false)) return failed;
  if (c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return failed;
  int tail = 0;
  // The tag is checked here (in constant time); nothing is handed out before it passes.
  if (c->EVP_DecryptFinal_ex(ctx.get(), out + cipherText.size(), &tail) != 1) {
    // The buffer already holds decrypted bytes that failed authentication, so they are erased
    // before it is freed.
    wipeSecret(plain.data(), plain.size());
    return failed;
  }
  return plain;
}

namespace detail {
// With a fixed nonce, the same data, key and label give the same sealed bytes.
std::expected<std::string, MemoryError> sealWithNonce(std::string_view data, const MemoryKey& key,
                                                      std::string_view label, std::span<const uint8_t, 12> nonce) {
  return sealWith(data, key, label, nonce);
}
}  // namespace detail

}  // namespace tovik
