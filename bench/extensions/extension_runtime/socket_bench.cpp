// The runtime's commands over the socket, through the whole application: a
// dispatch to a mounted view with its reply, and a whole dormant worker's
// mount, acknowledgement and unmount (three round trips). p50 and p99 of
// single operations as counters (us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/managed_state.h"

namespace {

using json = kelvo::Json;
using Steady = std::chrono::steady_clock;

constexpr const char* kExtensionId = "bench-view";

void report_percentiles_us(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

double micros_since(Steady::time_point start) {
  return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

// A front end's poll loop in process: each answer re-arms the poll, so the
// mount events are taken as they come instead of piling up.
void keep_polling(const std::shared_ptr<kelvo::event_bridge::EventBridge>& bridge) {
  std::weak_ptr<kelvo::event_bridge::EventBridge> weak = bridge;
  bridge->poll([weak](std::vector<kelvo::event_bridge::BridgeEvent>) {
    if (auto alive = weak.lock()) keep_polling(alive);
  });
}

// The application with one installed extension whose command opens a view.
kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-runtime-bench");
  static const bool installed = [] {
    const std::filesystem::path dir =
        app.invoke("get_extensions_dir", json::object())->get<std::string>() + "/" + kExtensionId;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json")
        << json{{"id", kExtensionId},
                {"name", "Bench view"},
                {"version", "1.0.0"},
                {"commands",
                 {{{"id", "run"}, {"name", "Run"}, {"mode", "view"}, {"component", "Run"}}}}}
               .dump();
    app.invoke("discover_extensions", json::object());
    auto bridge = app.app().state().try_get<kelvo::event_bridge::EventBridge>();
    if (!bridge) std::abort();
    keep_polling(bridge);
    return true;
  }();
  (void)installed;
  return app;
}

kelvo::host::IpcSocketClient connect() {
  auto client = kelvo::host::IpcSocketClient::connect(bench_app().socket_path());
  if (!client) std::abort();
  return std::move(*client);
}

// The reply's value; aborts on a failed call.
json call(kelvo::host::IpcSocketClient& client, const char* command, const json& args) {
  auto reply = client.call("main", command, args);
  if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
  return std::move((*reply)["result"]);
}

json dispatch_args(const char* role) {
  return {
      {"extensionId", kExtensionId},
      {"message", {{"kind", "command"}, {"payload", {{"commandId", "run"}}}, {"source", "search"}}},
      {"role", role}};
}

json ack_args(std::uint64_t token, const char* role) {
  return {{"extensionId", kExtensionId}, {"mountToken", token}, {"role", role}};
}

void BM_SocketDispatchToReadyView(benchmark::State& state) {
  auto client = connect();
  const auto dispatch = dispatch_args("view");
  // The view's first mount has token 1; a later run finds it still ready.
  const auto first = call(client, "dispatch_to_extension", dispatch);
  if (first["kind"] == "needsMount") {
    if (first["mountToken"] != 1) std::abort();
    call(client, "iframe_ready_ack", ack_args(1, "view"));
  }
  std::vector<double> samples;
  samples.reserve(10000);
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto outcome = call(client, "dispatch_to_extension", dispatch);
    samples.push_back(micros_since(start));
    if (outcome["kind"] != "readyDeliverNow") std::abort();
  }
  report_percentiles_us(state, samples);
}
BENCHMARK(BM_SocketDispatchToReadyView)->Iterations(10000)->UseRealTime();

void BM_SocketDormantMountAckCycle(benchmark::State& state) {
  auto client = connect();
  const auto dispatch = dispatch_args("worker");
  const json unmount = {{"extensionId", kExtensionId}, {"role", "worker"}};
  std::vector<double> samples;
  samples.reserve(10000);
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto outcome = call(client, "dispatch_to_extension", dispatch);
    if (outcome["kind"] != "needsMount") std::abort();
    const auto delivered = call(client, "iframe_ready_ack",
                                ack_args(outcome["mountToken"].get<std::uint64_t>(), "worker"));
    call(client, "iframe_unmount_ack", unmount);
    samples.push_back(micros_since(start));
    if (delivered.size() != 1) std::abort();
  }
  report_percentiles_us(state, samples);
}
BENCHMARK(BM_SocketDormantMountAckCycle)->Iterations(10000)->UseRealTime();

}  // namespace
