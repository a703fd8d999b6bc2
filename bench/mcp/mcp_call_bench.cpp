// tools/call round trips through the supervisor to the official SDK's echo
// server over stdio and Streamable HTTP, beside the SDK's own client on the
// same server; the call through the permission gate with its audit row;
// eight callers on two servers; a cold start with ten servers, five hung,
// beside the SDK's client starting the five healthy ones.
// Each latency benchmark runs 1,000 calls and reports p50/p99 in µs and the
// process CPU time per call.
//
// Run: build/bench/mcp/kelvo-mcp-call-bench (KELVO_SOURCE_DIR defaults to the
// source tree it was built from; the SDK comes from tests/mcp/peers).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/mcp/http_transport.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/mcp_tool_adapter/audit_writer.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

using namespace kelvo;
using namespace std::chrono_literals;

std::string peers_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return std::string(source ? source : KELVO_DEFAULT_SOURCE_DIR) + "/tests/mcp/peers";
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child whose first output line is kept (the SDK's HTTP server's port).
struct Child {
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output = ::fdopen(out[0], "r");
  }
  std::string line() {
    char text[4096] = {};
    return output && std::fgets(text, sizeof text, output) ? std::string(text) : std::string();
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (output) std::fclose(output);
  }
  pid_t pid = -1;
  FILE* output = nullptr;
};

struct Client {
  // The tasks stop before the timers and the reactor they use go.
  ~Client() { runtime.shutdown(); }
  host::AsyncRuntime runtime{{.worker_threads = 4, .blocking_threads = 4}};
  std::shared_ptr<platform::ProcessReactor> reactor = std::make_shared<platform::ProcessReactor>();
  host::SystemTimerService timers{runtime};
  std::shared_ptr<mcp::McpSupervisor> supervisor = std::make_shared<mcp::McpSupervisor>(
      std::make_shared<mcp::MultiTransportFactory>(
          std::make_shared<mcp::StdioTransportFactory>(reactor, nullptr),
          std::make_shared<mcp::HttpTransportFactory>(
              std::make_shared<platform::HttpConnectionPool>(mcp::kMcpConnectionPoolLimits))),
      mcp::RestartPolicy{}, timers, runtime.coroutines());

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    std::promise<T> done;
    auto answer = done.get_future();
    runtime.coroutines().spawn(
        [](boost::asio::awaitable<T> inner, std::promise<T>& out) -> boost::asio::awaitable<void> {
          auto value = co_await std::move(inner);
          out.set_value(std::move(value));
        }(std::move(work), done));
    return answer.get();
  }
  bool enable(const std::string& id, mcp::McpTransportSpec spec) {
    return run(supervisor->enable_and_wait_for_tools({id, id, std::move(spec)}, 30s)).has_value();
  }
};

mcp::StdioSpec sdk_stdio() { return {"node", {peers_dir() + "/sdk_server.mjs", "stdio"}, {}, {}}; }

void report(benchmark::State& state, std::vector<double>& took_us, double cpu_seconds) {
  std::sort(took_us.begin(), took_us.end());
  const auto at = [&](double q) {
    return took_us[std::min(took_us.size() - 1, static_cast<std::size_t>(q * took_us.size()))];
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["cpu_us_per_call"] = cpu_seconds * 1e6 / static_cast<double>(took_us.size());
}

template <class Call>
void time_calls(benchmark::State& state, Call call) {
  std::vector<double> took;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) state.SkipWithError("a call failed");
    took.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  report(state, took, process_cpu_seconds() - cpu_before);
}

// The SDK's HTTP server's endpoint, from its "listening <port>" line.
std::string http_url(Child& server) {
  const auto line = server.line();
  return "http://127.0.0.1:" + std::to_string(std::atoi(line.c_str() + 10)) + "/mcp";
}

void BM_SupervisorCall(benchmark::State& state, bool http) {
  Client client;
  std::optional<Child> server;
  mcp::McpTransportSpec spec = sdk_stdio();
  if (http) {
    server.emplace(std::vector<std::string>{"node", peers_dir() + "/sdk_server.mjs", "http"});
    spec = mcp::HttpSpec{http_url(*server), {}};
  }
  if (!client.enable("echo", spec)) return state.SkipWithError("the SDK server did not connect");
  time_calls(state, [&] {
    return client.run(client.supervisor->call_tool("echo", "echo", {{"text", "ping"}})).has_value();
  });
}

// The SDK's own client on the same kind of server, timed by itself.
void BM_SdkClientCall(benchmark::State& state, bool http) {
  std::optional<Child> server;
  std::vector<std::string> argv = {"node", peers_dir() + "/sdk_client_timing.mjs", "stdio"};
  if (http) {
    server.emplace(std::vector<std::string>{"node", peers_dir() + "/sdk_server.mjs", "http"});
    argv = {"node", peers_dir() + "/sdk_client_timing.mjs", "http", http_url(*server)};
  }
  argv.push_back("1000");
  for (auto _ : state) {
    Child timing(argv);
    const auto figures = kelvo::Json::parse(timing.line(), nullptr, false);
    if (!figures.is_object()) return state.SkipWithError("the SDK client gave no figures");
    state.counters["p50_us"] = figures["p50_us"].get<double>();
    state.counters["p99_us"] = figures["p99_us"].get<double>();
  }
}

// invoke_mcp_tool with a stored decision and its audit row, on a real database, the row
// committed by the writer the application uses.
void BM_GatedCall(benchmark::State& state) {
  Client client;
  if (!client.enable("echo", sdk_stdio())) return state.SkipWithError("no SDK server");
  const auto dir =
      std::filesystem::temp_directory_path() / ("kelvo-mcp-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto store = storage::DataStore::initialize(dir);
    if (!store) return state.SkipWithError("no database");
    {
      auto connection = store->conn();
      (void)storage::mcp_permissions::set_permission(
          **connection,
          {"echo", "echo", "bench", storage::mcp_permissions::PermissionDecision::AllowAlways, 1});
    }
    mcp_lifecycle::SupervisorGate gate(client.supervisor);
    const SystemClock clock;
    mcp_tool_adapter::AuditWriter audit(*store);
    const mcp_tool_adapter::McpGateServices services{&*store, &gate,     &client.runtime.blocking(),
                                                     &clock,  {1, 2, 3}, &audit};
    time_calls(state, [&] {
      return client
          .run(mcp_tool_adapter::invoke_mcp_tool(services, "echo", "echo", std::string("bench"),
                                                 {{"text", "ping"}}))
          .has_value();
    });
  }
  std::filesystem::remove_all(dir);
}

// Eight callers, four per server, each making its share of the calls.
void BM_EightCallersTwoServers(benchmark::State& state) {
  Client client;
  if (!client.enable("a", sdk_stdio()) || !client.enable("b", sdk_stdio()))
    return state.SkipWithError("no SDK servers");
  for (auto _ : state) {
    std::vector<std::vector<double>> took(8);
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> callers;
      for (int caller = 0; caller < 8; ++caller)
        callers.emplace_back([&, caller] {
          for (int call = 0; call < 125; ++call) {
            const auto at = std::chrono::steady_clock::now();
            (void)client.run(
                client.supervisor->call_tool(caller % 2 ? "a" : "b", "echo", {{"text", "ping"}}));
            took[caller].push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - at)
                    .count());
          }
        });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& each : took) all.insert(all.end(), each.begin(), each.end());
    report(state, all, 0);
    state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
  }
}

// Ten enabled servers, five of which never answer: how soon the healthy ones are connected.
// g++ 12 places this false positive (GCC bug 105329) at the benchmark's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void BM_ColdStartTenServersFiveHung(benchmark::State& state) {
  for (auto _ : state) {
    Client client;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      mcp::McpTransportSpec spec =
          i % 2 ? mcp::McpTransportSpec(mcp::StdioSpec{"sleep", {"1000"}, {}, {}}) : sdk_stdio();
      client.supervisor->enable({"s" + std::to_string(i), "s", std::move(spec)});
    }
    const auto enabled = std::chrono::steady_clock::now();
    const auto healthy = [&] {
      for (int i = 0; i < 10; i += 2)
        if (client.supervisor->status("s" + std::to_string(i)) != mcp::McpServerStatus::Connected)
          return false;
      return true;
    };
    while (!healthy() && std::chrono::steady_clock::now() - start < 30s)
      std::this_thread::sleep_for(1ms);
    state.counters["enable_all_us"] =
        std::chrono::duration<double, std::micro>(enabled - start).count();
    state.counters["healthy_connected_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
#pragma GCC diagnostic pop

// The SDK's own client starting the five healthy servers of the cold start at once.
void BM_SdkColdStartFiveServers(benchmark::State& state) {
  for (auto _ : state) {
    Child timing(
        std::vector<std::string>{"node", peers_dir() + "/sdk_client_timing.mjs", "cold", "5"});
    const auto figures = kelvo::Json::parse(timing.line(), nullptr, false);
    if (!figures.is_object()) return state.SkipWithError("the SDK client gave no figures");
    state.counters["healthy_connected_ms"] = figures["healthy_connected_ms"].get<double>();
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_SupervisorCall, stdio, false)->Iterations(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_SupervisorCall, http, true)->Iterations(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_SdkClientCall, stdio, false)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SdkClientCall, http, true)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GatedCall)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_EightCallersTwoServers)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ColdStartTenServersFiveHung)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SdkColdStartFiveServers)->Iterations(1)->UseRealTime();
