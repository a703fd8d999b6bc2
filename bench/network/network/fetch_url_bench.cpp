// "fetch_url" of a 1 KiB body through the router to a keep-alive loopback
// server (names resolve to a public address whose connections are carried to
// it; the answers remembered, as the application's resolver remembers them): with the pooled
// client, whose connection stays open between calls, and with a fresh client per call (the
// extension's clients evicted before each); beside curl fetching the same URL over one connection.
// Each call is timed on its own (p50, p99 in microseconds) beside the process's CPU time per call
// (the server's threads are counted too; curl's is its own).
//
// And a body of 1 GiB streamed without a declared length, refused once it
// passes 10 MiB: the growth of the process's peak RSS over the call.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/client_pool.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"

extern char** environ;

namespace {

using kelvo::testing::LoopbackServer;

class AnyNameIsPublic final : public kelvo::network::NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string&,
                                                                 std::uint16_t) override {
    return std::vector<std::string>{"93.184.216.34"};
  }
};

double process_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// 1 KiB kept-alive answers on /small; /endless streams 1 GiB in 64 KiB chunks.
LoopbackServer& server() {
  static LoopbackServer served;
  static const bool routed = [] {
    served.route("/small", kelvo::testing::kept_response(200, std::string(1024, 'k')));
    served.respond([](const kelvo::testing::ServedRequest&, const kelvo::testing::Send& send) {
      const std::string chunk = "10000\r\n" + std::string(1 << 16, 'e') + "\r\n";
      if (!send(
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"))
        return kelvo::testing::Reply{};
      for (int i = 0; i < (1 << 14); ++i)
        if (!send(chunk)) return kelvo::testing::Reply{};
      return kelvo::testing::Reply{"0\r\n\r\n"};
    });
    return true;
  }();
  (void)routed;
  return served;
}

kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-fetch-url-bench");
  static const bool ready = [] {
    const int port = server().port();
    app.app().state().try_get<kelvo::network::OutboundRoutes>()->replace(
        {kelvo::network::remembering(std::make_shared<AnyNameIsPublic>(),
                                     std::make_shared<kelvo::SystemClock>()),
         [port](const std::string&, std::uint16_t) {
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", port};
         },
         {}});
    app.app()
        .state()
        .try_get<kelvo::extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("bench.ext", {"network"}, {});
    return true;
  }();
  (void)ready;
  return app;
}

void report(benchmark::State& state, std::vector<double>& micros, double cpu_micros) {
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["cpu_us"] = cpu_micros / static_cast<double>(micros.size());
}

void fetch_small(benchmark::State& state, bool fresh) {
  auto& app = bench_app();
  auto pool = app.app().state().try_get<kelvo::network::ScopedHttpClientPool>();
  const auto args = std::make_shared<const kelvo::Json>(
      kelvo::Json{{"url", "http://files.example/small"}, {"callerExtensionId", "bench.ext"}});
  app.invoke("fetch_url", args);  // the first connection is not what is measured
  std::vector<double> micros;
  const double cpu_before = process_cpu_micros();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fresh) pool->evict_extension("bench.ext");
    app.invoke("fetch_url", args);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  report(state, micros, process_cpu_micros() - cpu_before);
}

void BM_FetchUrl1KiBPooled(benchmark::State& state) { fetch_small(state, false); }
void BM_FetchUrl1KiBFreshClient(benchmark::State& state) { fetch_small(state, true); }

// curl with the URL given `count` times: one process, one connection; wall and CPU per request.
void BM_Curl1KiBOneConnection(benchmark::State& state) {
  constexpr int kCount = 2000;
  const std::string url = server().url("/small");
  double per_request = 0, cpu = 0;
  for (auto _ : state) {
    std::vector<std::string> words = {"curl", "-s"};
    for (int i = 0; i < kCount; ++i) words.push_back(url);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    per_request +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kCount;
    cpu += ((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
            usage.ru_stime.tv_usec) /
           kCount;
  }
  state.counters["per_request_us"] = per_request / static_cast<double>(state.iterations());
  state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
}

std::size_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return 0;
}

void BM_FetchUrlStreamed1GiBRefused(benchmark::State& state) {
  auto& app = bench_app();
  const auto args = std::make_shared<const kelvo::Json>(
      kelvo::Json{{"url", "http://files.example/endless"}, {"callerExtensionId", "bench.ext"}});
  double growth = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const std::size_t before = peak_rss_kib();
    std::atomic<int> done{0};
    bool refused = false;
    app.app().invoke({"main", app.page_url(), "fetch_url", args}, [&](kelvo::host::IpcReply reply) {
      refused = !reply.ok && reply.body &&
                reply.body->dump().find("10485760 byte limit") != std::string::npos;
      done.store(1, std::memory_order_release);
      done.notify_one();
    });
    done.wait(0, std::memory_order_acquire);
    if (!refused) std::abort();
    growth += static_cast<double>(peak_rss_kib() - before) / 1024.0;
  }
  state.counters["peak_rss_growth_mib"] = growth / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_FetchUrl1KiBPooled)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_FetchUrl1KiBFreshClient)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_Curl1KiBOneConnection)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FetchUrlStreamed1GiBRefused)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
