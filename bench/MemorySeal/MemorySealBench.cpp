// Sealing and opening throughput of memory objects (4 KB notes, 4 MB file bodies), beside the
// raw speed of the same AES-256-GCM in OpenSSL on this machine: the difference is our own
// cost (framing, copies, context set-up per object).
// TOVIK_BENCH_SHORT (set and not "0") runs each case only a couple of times.

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryKey.h"

#include "../ShortRun.h"

namespace {

using tovik::MemoryCipher;
using tovik::MemoryKey;

// Given to both seal and open, which must agree on it; the raw OpenSSL case authenticates the same
// 36 bytes, so that work is on both sides of the comparison.
const std::string kLabel = "1B4E28BA-2FA1-4D2B-883F-0016D3CCA427";

std::string payload(size_t size) {
  std::string data(size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(size));
  return data;
}

// Called after the timed loop, when the iteration count is final. The MB counter is the size of
// one object in decimal megabytes, which the library multiplies by the iterations and divides by
// the time: 4096 bytes count as 0.004096 per iteration.
void reportThroughput(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["MB"] = benchmark::Counter(static_cast<double>(size) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void sealObjects(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const MemoryKey key;
  const std::string data = payload(size);
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so releasing it is timed along with
    // the sealing.
    auto sealed = MemoryCipher::seal(data, key, kLabel);
    if (!sealed) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed);
  }
  reportThroughput(state, size);
}

void openObjects(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const MemoryKey key;
  // Sealed once ahead of the loop, so only the opening is timed.
  const std::string sealed = *MemoryCipher::seal(payload(size), key, kLabel);
  for (auto _ : state) {
    auto plain = MemoryCipher::open(sealed, key, kLabel);
    if (!plain) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain);
  }
  reportThroughput(state, size);
}

// OpenSSL alone: one context kept, output buffer kept, no framing or copies.
void rawOpenSSLEncrypt(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const MemoryKey key;
  const std::string data = payload(size);
  // GCM output is as long as its input, so a buffer of the payload's size is enough; the tag is
  // kept apart.
  std::string out(size, '\0');
  unsigned char nonce[12] = {};
  unsigned char tag[16];
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Sets cipher and key but no nonce, which keeps the key set-up out of the timed loop.
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nullptr);
  for (auto _ : state) {
    int n = 0;
    // Null cipher and key keep those already set; only the nonce is replaced and the message state
    // started afresh.
    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce);
    // A null output buffer marks the label as additional authenticated data, which has to go in
    // before the payload.
    EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kLabel.data()),
                      static_cast<int>(kLabel.size()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(size));
    // In GCM this call writes no bytes, so tag merely serves as a valid pointer here; the tag can
    // be fetched only after it.
    EVP_EncryptFinal_ex(ctx.get(), tag, &n);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(tag);
    ++nonce[0];  // never the same nonce twice in a row
  }
  reportThroughput(state, size);
}

constexpr int64_t kSmall = 4 * 1024;
constexpr int64_t kLarge = 4 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  const bool isShort = tovik::bench::shortRun();
  struct Case {
    const char* name;
    void (*run)(benchmark::State&);
  };
  for (Case c : {Case{"MemoryCipher/seal", sealObjects}, Case{"MemoryCipher/open", openObjects},
                 Case{"OpenSSL/aes256gcm_encrypt", rawOpenSSLEncrypt}}) {
    for (int64_t size : {kSmall, kLarge}) {
      // The library appends the argument to the name, as in MemoryCipher/seal/4096, so both sizes
      // can share one.
      auto* b = benchmark::RegisterBenchmark(c.name, c.run)->Arg(size)->Unit(benchmark::kMicrosecond);
      // A fixed count replaces the library's own choice of how long to run.
      if (isShort) b->Iterations(size == kLarge ? 2 : 20);
    }
  }
  // Initialize removes the flags it knows from argv, so whatever remains is reported and ends the
  // program before any case runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
