// "resolve_runtime" and "ensure_runtime" of an installed runtime over the
// real socket, each call timed on its own so the counters give p50, p99 and
// the slowest call in microseconds, beside the whole process's CPU time per
// call (client, socket server, main loop and workers together). The floor
// under them, in the same run: commands that only answer null, through the
// same router and socket: a synchronous one, an asynchronous plain one and an
// asynchronous coroutine, as "ensure_runtime" is.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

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
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoOpSync = "bench_runtimes_no_op_sync";
constexpr const char* kNoOpAsync = "bench_runtimes_no_op_async";
constexpr const char* kNoOpCoroutine = "bench_runtimes_no_op_coroutine";

boost::asio::awaitable<kelvo::Json> answer_null_at_once() { co_return nullptr; }

void add_no_op_commands(kelvo::app::Application& app) {
  const auto answer_null = [](kelvo::ipc::Call&) -> kelvo::ipc::CommandResult { return nullptr; };
  app.router().add({kNoOpSync, kelvo::ipc::CommandMode::Sync, answer_null});
  app.router().add({kNoOpAsync, kelvo::ipc::CommandMode::Async, answer_null});
  app.router().add(
      {kNoOpCoroutine, kelvo::ipc::CommandMode::Async, kelvo::ipc::bind<&answer_null_at_once>});
}

kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-runtime-commands-bench", add_no_op_commands);
  static const bool installed = [] {
    const fs::path version = app.app().environment().paths.data_dir / "runtimes/bun/1.3.14";
    fs::create_directories(version);
    std::ofstream(version / "bun") << "#!/bin/sh\n";
    fs::permissions(version / "bun", fs::perms::owner_all);
    return true;
  }();
  (void)installed;
  return app;
}

// Voluntary and involuntary context switches of every thread of the process.
double process_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

double process_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void over_socket(benchmark::State& state, const std::string& command) {
  auto& app = bench_app();
  auto client = kelvo::host::IpcSocketClient::connect(app.socket_path());
  if (!client) std::abort();
  const kelvo::Json args = {{"name", "bun"}};
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  const double cpu_before = process_cpu_micros();
  const double switches_before = process_switches();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = client->call("main", command, args);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
  }
  const double cpu_per_call =
      (process_cpu_micros() - cpu_before) / static_cast<double>(micros.size());
  const double switches_per_call =
      (process_switches() - switches_before) / static_cast<double>(micros.size());
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["cpu_us"] = cpu_per_call;
  state.counters["switches"] = switches_per_call;
}

void BM_ResolveRuntimeOverSocket(benchmark::State& state) { over_socket(state, "resolve_runtime"); }
BENCHMARK(BM_ResolveRuntimeOverSocket)->Iterations(20000)->UseRealTime();

void BM_EnsureRuntimeOverSocket(benchmark::State& state) { over_socket(state, "ensure_runtime"); }
BENCHMARK(BM_EnsureRuntimeOverSocket)->Iterations(20000)->UseRealTime();

void BM_NoOpSyncOverSocket(benchmark::State& state) { over_socket(state, kNoOpSync); }
BENCHMARK(BM_NoOpSyncOverSocket)->Iterations(20000)->UseRealTime();

void BM_NoOpAsyncOverSocket(benchmark::State& state) { over_socket(state, kNoOpAsync); }
BENCHMARK(BM_NoOpAsyncOverSocket)->Iterations(20000)->UseRealTime();

void BM_NoOpCoroutineOverSocket(benchmark::State& state) { over_socket(state, kNoOpCoroutine); }
BENCHMARK(BM_NoOpCoroutineOverSocket)->Iterations(20000)->UseRealTime();

}  // namespace
