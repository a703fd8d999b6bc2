// The local data key's commands as a page calls them: "crypto_encrypt" then
// "crypto_decrypt" of 1 KiB over the socket, through the whole application.
// p50 and p99 of one pair as counters (us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_app.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"

namespace {

using Steady = std::chrono::steady_clock;

kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-e2ee-bench");
  return app;
}

// The reply's value; aborts on a failed call.
kelvo::Json call(kelvo::host::IpcSocketClient& client, const char* command,
                 const kelvo::Json& args) {
  auto reply = client.call("main", command, args);
  if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
  return std::move((*reply)["result"]);
}

void BM_DataKeyRoundTripOverSocket(benchmark::State& state) {
  auto client = kelvo::host::IpcSocketClient::connect(bench_app().socket_path());
  if (!client) std::abort();
  const std::string plaintext(1024, 'k');
  const kelvo::Json encrypt_args = {{"plaintext", plaintext}};
  std::vector<double> samples;
  samples.reserve(5000);
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto sealed = call(*client, "crypto_encrypt", encrypt_args);
    const auto opened = call(*client, "crypto_decrypt", {{"value", sealed}});
    samples.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    if (opened.get<std::string>() != plaintext) std::abort();
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}
BENCHMARK(BM_DataKeyRoundTripOverSocket)->Iterations(5000)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
