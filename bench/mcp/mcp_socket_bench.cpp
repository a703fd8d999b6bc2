// "mcp_invoke_tool" over the socket through the whole application (router,
// permission gate with its stored decision, audit row, supervisor) to the
// official SDK's echo server over stdio, beside the bare supervisor call to
// the same server in the same application. 5,000 calls each, taking turns
// (a p99 of 1,000 is the tenth-slowest call, which the server's own tail
// moves by a millisecond from run to run); p50/p99 in µs, the gap of the
// p99s, and the process CPU time per pair of calls (the application runs in
// this process).
//
// Run: build/bench/mcp/kelvo-mcp-socket-bench (KELVO_SOURCE_DIR defaults to
// the source tree it was built from; the SDK comes from tests/mcp/peers).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"

namespace {

using json = kelvo::Json;

std::string socket_bench_peers_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return std::string(source ? source : KELVO_DEFAULT_SOURCE_DIR) + "/tests/mcp/peers";
}

double socket_bench_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The application with the SDK's echo server installed and its echo tool
// allowed for the bench's agent.
kelvo::bench::BenchApp& mcp_bench_app() {
  static kelvo::bench::BenchApp app("kelvo-mcp-socket-bench");
  static const bool installed = [] {
    const json input = {{"id", "echo"},
                        {"displayName", "Echo"},
                        {"transport",
                         {{"kind", "stdio"},
                          {"command", "node"},
                          {"args", {socket_bench_peers_dir() + "/sdk_server.mjs", "stdio"}},
                          {"env", json::object()}}}};
    app.invoke("mcp_install_server", {{"input", input}});
    app.invoke("mcp_set_permission", {{"serverId", "echo"},
                                      {"toolId", "echo"},
                                      {"agentId", "bench"},
                                      {"decision", "allow_always"}});
    // An installed server connects in the background.
    for (int polls = 0; polls < 300; ++polls) {
      if (app.invoke("mcp_list_servers", json::object())->dump().find("\"connected\"") !=
          std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }();
  (void)installed;
  return app;
}

std::pair<double, double> socket_bench_p50_p99(std::vector<double> took) {
  std::sort(took.begin(), took.end());
  return {took[took.size() / 2], took[took.size() * 99 / 100]};
}

template <class Call>
bool socket_bench_time(std::vector<double>& took, Call& call) {
  const auto start = std::chrono::steady_clock::now();
  if (!call()) return false;
  took.push_back(
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  return true;
}

// The two calls alternate, and take turns going first, so that both meet the
// same states of the server (its collections, its pipes' wake-ups): the
// server's own tail, many times the median, otherwise moves either p99 from
// run to run by more than the gap between them.
void BM_SocketInvokeToolBesideBareCall(benchmark::State& state) {
  auto supervisor = mcp_bench_app().app().state().try_get<kelvo::mcp_tool_adapter::McpSupervisor>();
  if (!supervisor) return state.SkipWithError("no supervisor");
  auto client = kelvo::host::IpcSocketClient::connect(mcp_bench_app().socket_path());
  if (!client) return state.SkipWithError("no socket");
  kelvo::host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});

  auto bare = [&] {
    std::promise<bool> done;
    auto answer = done.get_future();
    runtime.coroutines().spawn([](std::shared_ptr<kelvo::mcp_tool_adapter::McpSupervisor> gate,
                                  std::promise<bool>& out) -> boost::asio::awaitable<void> {
      auto calling = gate->call_tool("echo", "echo", {{"text", "ping"}});
      auto called = co_await std::move(calling);
      out.set_value(called.has_value());
    }(supervisor, done));
    return answer.get();
  };
  const json args = {
      {"serverId", "echo"}, {"toolId", "echo"}, {"agentId", "bench"}, {"args", {{"text", "ping"}}}};
  auto gated = [&] {
    auto reply = client->call("main", "mcp_invoke_tool", args);
    return reply && (*reply)["ok"].get<bool>();
  };

  std::vector<double> bare_took;
  std::vector<double> gated_took;
  bare_took.reserve(static_cast<std::size_t>(state.max_iterations));
  gated_took.reserve(static_cast<std::size_t>(state.max_iterations));
  const double cpu_before = socket_bench_cpu_seconds();
  bool bare_first = true;
  for (auto _ : state) {
    const bool answered =
        bare_first ? socket_bench_time(bare_took, bare) && socket_bench_time(gated_took, gated)
                   : socket_bench_time(gated_took, gated) && socket_bench_time(bare_took, bare);
    if (!answered) {
      runtime.shutdown();
      return state.SkipWithError("a call failed");
    }
    bare_first = !bare_first;
  }
  runtime.shutdown();
  const auto [bare_p50, bare_p99] = socket_bench_p50_p99(bare_took);
  const auto [gated_p50, gated_p99] = socket_bench_p50_p99(gated_took);
  state.counters["bare_p50_us"] = bare_p50;
  state.counters["bare_p99_us"] = bare_p99;
  state.counters["gated_p50_us"] = gated_p50;
  state.counters["gated_p99_us"] = gated_p99;
  state.counters["added_p99_us"] = gated_p99 - bare_p99;
  state.counters["cpu_us_per_pair"] =
      (socket_bench_cpu_seconds() - cpu_before) * 1e6 / static_cast<double>(gated_took.size());
}

BENCHMARK(BM_SocketInvokeToolBesideBareCall)->Iterations(5000)->UseRealTime();

}  // namespace
