// One WebSocket echo through the application: "ws_send" of 1 KiB or 1 MiB to
// the Node ws peer's echo path, timed until its echo has arrived as a
// wsMessage event. Each echo is timed on its own (p50, p99 and the slowest in
// microseconds), beside the application's CPU time per echo (the peer's own
// is not counted) and, for 1 MiB, the bytes echoed per second.
//
// The Node ws client on the same peer gives the floor to compare with:
//   node bench/network/network/ws_echo_client.mjs <port> <bytes> <count>

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "web_sockets.h"

extern char** environ;

namespace {

// The echo peer for the whole run; it ends with its standard input.
std::uint16_t peer_port() {
  static const std::uint16_t port = [] {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(KELVO_NETWORK_PEERS_DIR) + "/ws_peer.mjs";
    std::vector<char*> argv = {const_cast<char*>("node"), script.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    ::close(in[0]);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    unsigned short read = 0;
    if (std::fscanf(lines, "PORT %hu", &read) != 1) std::abort();
    return read;
  }();
  return port;
}

class AnyNameIsPublic final : public kelvo::network::NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string&,
                                                                 std::uint16_t) override {
    return std::vector<std::string>{"93.184.216.34"};
  }
};

struct Echoes {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t count = 0;
};

double process_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void echo(benchmark::State& state, std::size_t bytes) {
  static kelvo::bench::BenchApp app("kelvo-network-bench");
  static auto echoes = std::make_shared<Echoes>();
  static const auto subscription = [] {
    const std::uint16_t port = peer_port();
    app.app().state().try_get<kelvo::network::OutboundRoutes>()->replace(
        {std::make_shared<AnyNameIsPublic>(),
         [port](const std::string&, std::uint16_t) {
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", port};
         },
         {}});
    auto listening = app.app().events().listen(std::string(kelvo::network::kWsMessageEvent),
                                               [](const std::string&, const kelvo::Json& payload) {
                                                 if (payload["event_type"] != "message") return;
                                                 const std::lock_guard lock(echoes->mutex);
                                                 ++echoes->count;
                                                 echoes->arrived.notify_all();
                                               });
    app.invoke(
        "ws_connect",
        {{"request",
          {{"socketId", "bench"}, {"url", "ws://echo.example/echo"}, {"originRole", "view"}}}});
    return listening;
  }();
  (void)subscription;
  const auto args = std::make_shared<const kelvo::Json>(
      kelvo::Json{{"socketId", "bench"}, {"message", std::string(bytes, 'x')}});
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  const double cpu_before = process_cpu_micros();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(echoes->mutex);
    const std::size_t wanted = echoes->count + 1;
    lock.unlock();
    app.invoke("ws_send", args);
    lock.lock();
    echoes->arrived.wait(lock, [&] { return echoes->count >= wanted; });
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const double cpu_per_echo =
      (process_cpu_micros() - cpu_before) / static_cast<double>(micros.size());
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["cpu_us"] = cpu_per_echo;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WebSocketEcho1KiB(benchmark::State& state) { echo(state, 1024); }
void BM_WebSocketEcho1MiB(benchmark::State& state) { echo(state, 1 << 20); }

}  // namespace

BENCHMARK(BM_WebSocketEcho1KiB)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_WebSocketEcho1MiB)->Iterations(200)->UseRealTime();
