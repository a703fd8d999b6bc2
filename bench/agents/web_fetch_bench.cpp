// "web-fetch" of a 1 MiB page from a loopback server, through the network
// services' checked client (the URL's public address carried to the server,
// as in the network tests), beside curl fetching the same page from the same
// server. Argument 0: the server closes each connection after its answer, so
// each side opens one per page; 1: it keeps them open, so web-fetch reuses
// its pinned client's connection and curl its own across the pages of one run.
// Wall time per page beside CPU time per page: the process's for web-fetch
// (the server's thread included), curl's own for curl. Run:
// build/bench/agents/kelvo-web-fetch-bench

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/network/client_pool.h"
#include "kelvo/network/network.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"
#include "web_fetch.h"

extern char** environ;

namespace {

constexpr std::size_t kPageBytes = 1u << 20;
constexpr const char* kClosingPath = "/page";
constexpr const char* kKeptPath = "/kept";

const char* path_for(const benchmark::State& state) {
  return state.range(0) == 0 ? kClosingPath : kKeptPath;
}

class NoNames final : public kelvo::network::NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string&,
                                                                 std::uint16_t) override {
    return kelvo::Unexpected(std::string("no names here"));
  }
};

kelvo::testing::LoopbackServer& server() {
  static kelvo::testing::LoopbackServer served;
  static const bool routed = [] {
    const std::string page(kPageBytes, 'p');
    served.route(kClosingPath,
                 {kelvo::testing::http_response(200, page, "Content-Type: text/plain\r\n")});
    served.route(kKeptPath,
                 kelvo::testing::kept_response(200, page, "Content-Type: text/plain\r\n"));
    return true;
  }();
  (void)routed;
  return served;
}

double process_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void BM_WebFetch1MiB(benchmark::State& state) {
  static kelvo::testing::InlineExecutor blocking;
  const int port = server().port();
  auto routes = std::make_shared<kelvo::network::OutboundRoutes>(std::make_shared<NoNames>(),
                                                                 kelvo::platform::ProxySettings{});
  routes->replace({std::make_shared<NoNames>(),
                   [port](const std::string&, std::uint16_t) {
                     return std::pair<std::string, std::uint16_t>{"127.0.0.1", port};
                   },
                   {}});
  auto services = std::make_shared<kelvo::network::NetworkServices>(
      std::make_shared<kelvo::network::ScopedHttpClientPool>(
          std::make_shared<kelvo::SystemClock>()),
      routes, blocking);
  const auto tool =
      kelvo::builtin_tools::make_web_fetch_tool({[services] { return services; }, std::nullopt});
  const kelvo::Json arguments = {{"url", std::string("http://93.184.216.34") + path_for(state)}};
  const double cpu_before = process_cpu_micros();
  for (auto _ : state) {
    boost::asio::io_context io;
    auto outcome = boost::asio::co_spawn(io, tool->invoke(arguments), boost::asio::use_future);
    io.run();
    const auto result = outcome.get();
    if (!result || (*result)["body"].get_ref<const std::string&>().size() != kPageBytes) {
      std::fprintf(stderr, "web-fetch failed: %s\n",
                   result ? "short body" : result.error().message().c_str());
      std::abort();
    }
  }
  state.counters["cpu_ms"] =
      (process_cpu_micros() - cpu_before) / 1e3 / static_cast<double>(state.iterations());
}

// One curl process fetching the page `kPages` times; wall and CPU per page.
void BM_Curl1MiB(benchmark::State& state) {
  constexpr int kPages = 20;
  const std::string url = server().url(path_for(state));
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::vector<std::string> words = {"curl", "-s", "-f"};
    for (int i = 0; i < kPages; ++i) {
      words.push_back("-o");
      words.push_back("/dev/null");
      words.push_back(url);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() /
            kPages;
    cpu += ((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3) /
           kPages;
  }
  state.counters["per_page_ms"] = wall / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_WebFetch1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Curl1MiB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
