// "resolve_runtime" and "ensure_runtime" of an installed runtime over the
// real socket, each call timed on its own so the counters give p50 and p99
// in microseconds. Both read the disk at every call, as the commands do.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks share this one application. It is built at the first call, and the stub runtime
// is in place before any caller gets the reference.
kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-runtime-commands-bench");
  static const bool installed = [] {
    const fs::path version = app.app().environment().paths.data_dir / "runtimes/bun/1.3.14";
    fs::create_directories(version);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions are set.
    std::ofstream(version / "bun") << "#!/bin/sh\n";
    fs::permissions(version / "bun", fs::perms::owner_all);
    return true;
  }();
  (void)installed;
  return app;
}

void over_socket(benchmark::State& state, const std::string& command) {
  auto& app = bench_app();
  // One connection serves the whole run, so connecting is in none of the samples.
  auto client = kelvo::host::IpcSocketClient::connect(app.socket_path());
  if (!client) std::abort();
  const kelvo::Json args = {{"name", "bun"}};
  std::vector<double> micros;
  // Room for 1,048,576 samples, far above the 20,000 iterations, so the vector does not grow
  // during the loop.
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = client->call("main", command, args);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    // A failed call or a reply without a true "ok" stops the whole process, so no percentile rests
    // on errors.
    if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
  }
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    // 20,000 samples at p = 0.50 give index 10,000; the min keeps p = 1 on the last sample.
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
}

void BM_ResolveRuntimeOverSocket(benchmark::State& state) { over_socket(state, "resolve_runtime"); }
BENCHMARK(BM_ResolveRuntimeOverSocket)->Iterations(20000)->UseRealTime();

void BM_EnsureRuntimeOverSocket(benchmark::State& state) { over_socket(state, "ensure_runtime"); }
BENCHMARK(BM_EnsureRuntimeOverSocket)->Iterations(20000)->UseRealTime();

}  // namespace
