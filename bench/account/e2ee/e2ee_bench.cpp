// The seed cryptography's costs: the wrap-key derivation at the enrolment
// costs beside the argon2 CLI with the same costs, the memory given back
// after it, sealing and opening a seed for pairing, and the recovery phrase.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2ee/pairing_crypto.h"
#include "kelvo/storage/crypto/kdf.h"
#include "kelvo/storage/crypto/mnemonic.h"
#include "kelvo/sync/e2ee/mode.h"

namespace {

namespace kdf = kelvo::storage::crypto::kdf;
namespace mnemonic = kelvo::storage::crypto::mnemonic;
namespace e2ee = kelvo::sync::e2ee;

// Finds the resident set by its label: from "VmRSS:   1234 kB" the text after the colon is parsed,
// stol skipping the blanks and stopping before the unit, which gives 1234. The result is -1 when
// no such line can be read.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// 0x42 is the letter B in ASCII, so these 32 bytes equal the salt of 32 B's passed to the argon2
// command; change both together.
const std::vector<std::uint8_t> kSalt(32, 0x42);

void BM_DeriveWrapKey(benchmark::State& state) {
  const long before = resident_kib();
  for (auto _ : state) {
    // Memory in KiB, passes and lanes match -k 65536, -t 3 and -p 1 of the command below.
    auto key = kdf::derive_wrap_key("correct horse battery staple", kSalt, {65536, 3, 1});
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
  // Memory the derivations left resident shows up here; a kept 65536 KiB work area would add about
  // that much.
  state.counters["rss_kib_after_minus_before"] = static_cast<double>(resident_kib() - before);
}
BENCHMARK(BM_DeriveWrapKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The argon2 CLI as the peer, one child per iteration (its start-up included).
void BM_Argon2Cli(benchmark::State& state) {
  // printf adds no newline, which would otherwise become part of the password.
  const std::string command =
      "printf 'correct horse battery staple' | argon2 BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB -id -t 3 "
      "-k 65536 -p 1 -l 32 -r > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("argon2 failed");
  }
}
BENCHMARK(BM_Argon2Cli)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealAndOpenSeed(benchmark::State& state) {
  auto requester = e2ee::generate_keypair();
  const std::vector<std::uint8_t> seed(32, 7);
  // The requester's keys and this check value are made once, outside the timed loop.
  const auto kcv = e2ee::compute_kcv(seed);
  for (auto _ : state) {
    auto sealed = e2ee::seal_seed_for_pairing(seed, requester->public_key);
    auto opened = e2ee::open_sealed_seed_for_pairing(
        requester->secret.bytes(), sealed->approver_public_key, sealed->sealed, kcv);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_SealAndOpenSeed)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PhraseEncodeDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> seed(32, 0x80);
  for (auto _ : state) {
    // Each pass decodes the phrase just encoded, so the figure covers both directions.
    auto phrase = mnemonic::encode(seed);
    auto back = mnemonic::decode(*phrase);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_PhraseEncodeDecode)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
