// Verifying a 100 MB bundle in both minisign forms, beside Debian's
// `minisign -V` on the same files in the same run.
//
//   build/bench/guide/app_updater/kelvo-app-updater-bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "minisign.h"

namespace {

namespace fs = std::filesystem;
namespace minisign = kelvo::app_updater::minisign;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 100 MB bundle, a throw-away key and both signatures, made once.
struct Signed {
  // The process id keeps runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("kelvo-updater-bench-" + std::to_string(::getpid()));
  minisign::PublicKey key;
  minisign::Signature prehashed;
  minisign::Signature legacy;

  Signed() {
    fs::create_directories(dir);
    {
      // The enclosing block closes the stream, so the bundle is complete on disk before minisign
      // signs it.
      std::ofstream out(dir / "bundle", std::ios::binary);
      // A fixed seed gives the same bundle in every run.
      std::mt19937_64 random(7);
      std::string block(1 << 20, '\0');
      // 100 blocks of 1 << 20 bytes make 104,857,600 bytes, the figure the throughput below uses.
      for (int i = 0; i < 100; ++i) {
        for (auto& c : block) c = static_cast<char>(random());
        out << block;
      }
    }
    const std::string d = dir.string();
    // -W makes a key without a password, so neither this step nor the signing waits for input. The
    // key must exist before the two signatures are made.
    std::system(("minisign -G -W -p " + d + "/pub -s " + d + "/sec >/dev/null 2>&1").c_str());
    std::system(("minisign -S -s " + d + "/sec -m " + d + "/bundle -x " + d +
                 "/prehashed.minisig -t version:1 >/dev/null 2>&1")
                    .c_str());
    // -l asks for the legacy form, which signs the file itself; the command above signs a hash of
    // it.
    std::system(("minisign -S -l -s " + d + "/sec -m " + d + "/bundle -x " + d +
                 "/legacy.minisig -t version:1 >/dev/null 2>&1")
                    .c_str());
    key = *minisign::parse_public_key(slurp(dir / "pub"));
    prehashed = *minisign::parse_signature(slurp(dir / "prehashed.minisig"));
    legacy = *minisign::parse_signature(slurp(dir / "legacy.minisig"));
  }
  ~Signed() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Made on the first call and shared by both benchmarks, so they verify the same files; the
// directory is removed at program exit.
Signed& signed_bundle() {
  static Signed made;
  return made;
}

void BM_VerifyBundle(benchmark::State& state) {
  auto& made = signed_bundle();
  // Argument 0 picks the prehashed signature, 1 the legacy one, as in the minisign benchmark
  // below.
  const auto& signature = state.range(0) ? made.legacy : made.prehashed;
  for (auto _ : state) {
    auto verified = minisign::verify_file(made.key, signature, made.dir / "bundle");
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetLabel(state.range(0) ? "legacy" : "prehashed");
  state.SetBytesProcessed(state.iterations() * (100 << 20));
}
BENCHMARK(BM_VerifyBundle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer, as a child process: its CPU time is reported beside the wall time.
void BM_MinisignVerify(benchmark::State& state) {
  auto& made = signed_bundle();
  const std::string d = made.dir.string();
  const std::string command = "minisign -V -q -p " + d + "/pub -m " + d + "/bundle -x " + d +
                              (state.range(0) ? "/legacy.minisig" : "/prehashed.minisig");
  // RUSAGE_CHILDREN adds up all children already waited for, including those that made the key and
  // signatures, so only the difference belongs to this loop.
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("minisign -V failed");
  }
  ::getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  // User plus system seconds, in milliseconds per run: 0.6 s over 5 iterations gives 120. The
  // shell that std::system starts is included.
  state.counters["child_cpu_ms_per_op"] = 1000 *
                                          (seconds(after.ru_utime) + seconds(after.ru_stime) -
                                           seconds(before.ru_utime) - seconds(before.ru_stime)) /
                                          static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) ? "legacy" : "prehashed");
}
// Real time, since this process mostly waits and its own CPU time would say little about the
// child's work.
BENCHMARK(BM_MinisignVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
