// Another launcher's export read into an import bundle: a 10 MB "RAYCFG3"
// container, encrypted (scrypt key, AES-256-GCM) around a gzip stream of
// 10,000 snippets, made by Python's hashlib and cryptography. The figure is
// the wall time of one parse with its translation ("cpu_ms" its CPU time);
// the second benchmark adds the reply's JSON.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/raycast_import/raycast_import.h"
#include "peer_process.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSnippets = 10'000;
const std::string kPassword = "correct horse";

const std::vector<std::uint8_t>& container() {
  static const std::vector<std::uint8_t> bytes = [] {
    const fs::path dir = "/dev/shm/kelvo-raycast-bench-" + std::to_string(::getpid());
    fs::create_directories(dir);
    std::ofstream(dir / "make.py") << R"(import gzip, hashlib, json, random, struct, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
random.seed(51)
letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 '
snippets = []
for i in range(int(sys.argv[2])):
    text = ''.join(random.choices(letters, k=1310))
    if i % 10 == 0:
        text += ' {clipboard} {date} {cursor}'
    snippets.append({'name': 'Snippet %d' % i, 'text': text, 'keyword': ';s%d' % i,
                     'pinned': i % 7 == 0, 'createdAt': '2024-03-%02dT10:20:30+02:00' % (1 + i % 28)})
doc = json.dumps({'snippets': {'snippets': snippets}}).encode()
salt, iv = random.randbytes(16), random.randbytes(12)
key = hashlib.scrypt(sys.argv[3].encode(), salt=salt, n=16384, r=8, p=1, dklen=32, maxmem=1 << 26)
payload = AESGCM(key).encrypt(iv, gzip.compress(doc, mtime=0), None)
header = json.dumps({'encryption': {'iv': iv.hex(), 'salt': salt.hex()}}).encode()
with open(sys.argv[1], 'wb') as f:
    f.write(b'RAYCFG3\n' + struct.pack('<I', len(header)) + header + payload)
)";
    const fs::path file = dir / "export.rayconfig";
    const std::string command = "python3 '" + (dir / "make.py").string() + "' '" + file.string() +
                                "' " + std::to_string(kSnippets) + " '" + kPassword + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the container");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return read;
  }();
  return bytes;
}

template <typename Work>
void run(benchmark::State& state, Work&& work) {
  const std::vector<std::uint8_t>& data = container();
  state.counters["rss_before_MiB"] = kelvo::bench::resident_mib();
  kelvo::bench::reset_peak_rss();
  const double cpu_before = kelvo::bench::process_cpu_ms();
  for (auto _ : state) {
    auto outcome = kelvo::raycast_import::parse_export(data, kPassword);
    if (!outcome || outcome->status != kelvo::raycast_import::ParseOutcome::Status::Ok ||
        outcome->bundle.snippets.size() != kSnippets) {
      state.SkipWithError("the container did not parse");
      return;
    }
    work(*outcome);
  }
  state.counters["cpu_ms"] = benchmark::Counter((kelvo::bench::process_cpu_ms() - cpu_before) /
                                                static_cast<double>(state.iterations()));
  state.counters["peak_rss_MiB"] = kelvo::bench::peak_rss_mib();
  state.counters["container_MB"] = static_cast<double>(data.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ParseEncryptedContainer(benchmark::State& state) {
  run(state, [](const kelvo::raycast_import::ParseOutcome& outcome) {
    benchmark::DoNotOptimize(outcome.bundle.snippets.data());
  });
}
BENCHMARK(BM_ParseEncryptedContainer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ParseEncryptedContainerAndReply(benchmark::State& state) {
  run(state, [](const kelvo::raycast_import::ParseOutcome& outcome) {
    benchmark::DoNotOptimize(kelvo::to_json_text(kelvo::raycast_import::to_json(outcome)));
  });
}
BENCHMARK(BM_ParseEncryptedContainerAndReply)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace
