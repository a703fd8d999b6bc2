// Field encryption and decryption of 100 B, 10 KB and 1 MB texts.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "kelvo/storage/crypto/cipher.h"

namespace {

namespace cipher = kelvo::storage::crypto::cipher;

const std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_Encrypt(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'k');
  // The text is built before the loop, so its allocation is not timed.
  for (auto _ : state) benchmark::DoNotOptimize(cipher::encrypt(text, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decrypt(benchmark::State& state) {
  // Encrypted once ahead of the loop, with the key that decrypt gets, so only decryption is timed.
  const std::string field =
      *cipher::encrypt(std::string(static_cast<std::size_t>(state.range(0)), 'k'), kKey);
  for (auto _ : state) benchmark::DoNotOptimize(cipher::decrypt(field, kKey));
  // Counts the plaintext's length, not the field's, as BM_Encrypt does, so the two rates compare
  // directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Arg is the text length in bytes read by range(0); the sizes are decimal, 10,000 rather than
// 10,240.
BENCHMARK(BM_Encrypt)->Arg(100)->Arg(10 * 1000)->Arg(1000 * 1000);
BENCHMARK(BM_Decrypt)->Arg(100)->Arg(10 * 1000)->Arg(1000 * 1000);

}  // namespace
