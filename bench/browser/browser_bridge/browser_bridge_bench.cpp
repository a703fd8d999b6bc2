// The bridge's hot paths: "browser_activate_tab" through the router and the
// loopback WebSocket to a Node.js companion answering at once, alone and 32
// in flight, beside a ws client and server echoing the same message in one
// Node.js process (the floor); a "tabs.snapshot" of 2,000 tabs read and
// applied; "browser_list_tabs" with a query over them (a keystroke); and a
// flood of "/pair-request"s of random variants (reply time and the growth of
// the resident set once the pending bound is reached). Each reports its p99
// in microseconds and this process's CPU time per call beside the wall time.
//
//   build/bench/browser/browser_bridge/kelvo-browser-bridge-bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_bridge/browser_bridge.h"
#include "kelvo/browser_bridge/token_store.h"
#include "kelvo/browser_types/records.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "protocol.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = kelvo::Json;
namespace bridge = kelvo::browser_bridge;
namespace types = kelvo::browser_types;

const types::BrowserKey kChrome{types::BrowserFamily::Chromium, "chrome"};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class Samples {
 public:
  explicit Samples(benchmark::State& state, double calls_per_sample = 1)
      : state_(state), per_(calls_per_sample), cpu_start_(cpu_seconds()) {}
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto at = static_cast<std::size_t>(static_cast<double>(times_.size() - 1) * 0.99);
    state_.counters["p99_us"] = std::chrono::duration<double, std::micro>(times_[at]).count();
    state_.counters["p50_us"] =
        std::chrono::duration<double, std::micro>(times_[times_.size() / 2]).count();
    state_.counters["cpu_us_per_call"] =
        (cpu_seconds() - cpu_start_) * 1e6 / (static_cast<double>(times_.size()) * per_);
  }
  template <class Work>
  void time(Work&& work) {
    const auto start = Clock::now();
    work();
    times_.push_back(Clock::now() - start);
  }

 private:
  benchmark::State& state_;
  double per_;
  double cpu_start_;
  std::vector<Clock::duration> times_;
};

// The application with its bridge on a range of its own, and its token for chromium/chrome.
struct BridgeApp {
  kelvo::bench::ScratchDir keys{"bridge-bench-keys"};
  kelvo::bench::BenchApp app{"bridge-bench",
                             {},
                             {{"KELVO_KEY_STORE_DIR", keys.path().string()},
                              {"KELVO_BROWSER_BRIDGE_PORTS", "23400-23419"}}};
  std::shared_ptr<bridge::BridgeState> state = app.app().state().try_get<bridge::BridgeState>();
  std::uint16_t port = app.app().state().try_get<bridge::ServerHandle>()->port();
  std::string token = bridge::generate_token();

  BridgeApp() { (void)state->token_store->set(kChrome, token); }
};

BridgeApp& bridge_app() {
  static BridgeApp app;
  return app;
}

// The companion for as long as the benchmark runs; it ends when its input closes.
class Companion {
 public:
  explicit Companion(BridgeApp& app) {
    const std::string command = "node " KELVO_BRIDGE_PEERS "/bench_companion.mjs serve " +
                                std::to_string(app.port) + " " + app.token;
    pipe_ = ::popen(command.c_str(), "w");
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Connected, and its tabs listed, so the first activation finds its tab.
    while (app.state->tab_cache->get(kChrome).size() != 2 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Companion() {
    if (pipe_) ::pclose(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

Companion& companion() {
  static Companion running(bridge_app());
  return running;
}

void BM_ActivateTabAlone(benchmark::State& state) {
  auto& app = bridge_app();
  companion();
  auto args = std::make_shared<const json>(json{{"tabId", "1"}});
  Samples samples(state);
  for (auto _ : state) samples.time([&] { app.app.invoke("browser_activate_tab", args); });
}
BENCHMARK(BM_ActivateTabAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ActivateTab32InFlight(benchmark::State& state) {
  auto& app = bridge_app();
  companion();
  auto args = std::make_shared<const json>(json{{"tabId", "1"}});
  std::mutex mutex;
  std::condition_variable replied;
  Samples samples(state, 32);
  for (auto _ : state)
    samples.time([&] {
      int left = 32;
      bool failed = false;
      for (int i = 0; i < 32; ++i)
        app.app.app().invoke(
            kelvo::host::IpcRequest{"main", app.app.page_url(), "browser_activate_tab", args},
            [&](kelvo::host::IpcReply reply) {
              std::lock_guard lock(mutex);
              failed = failed || !reply.ok;
              --left;
              replied.notify_all();
            });
      std::unique_lock lock(mutex);
      replied.wait(lock, [&] { return left == 0; });
      if (failed) state.SkipWithError("an activation failed");
    });
  state.counters["calls_per_batch"] = 32;
}
BENCHMARK(BM_ActivateTab32InFlight)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: the same message echoed by ws in one Node.js process, timed there.
void BM_NodeWsEchoFloor(benchmark::State& state) {
  for (auto _ : state) {
    FILE* pipe = ::popen("node " KELVO_BRIDGE_PEERS "/bench_companion.mjs echo 5000", "r");
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
    const auto figures = json::parse(out);
    state.counters["p50_us"] = figures["p50_us"].get<double>();
    state.counters["p99_us"] = figures["p99_us"].get<double>();
  }
}
BENCHMARK(BM_NodeWsEchoFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

json tab_json(int id) {
  return {{"id", std::to_string(id)},
          {"browser", {{"family", "chromium"}, {"variant", "chrome"}, {"profileId", "Default"}}},
          {"windowId", "1"},
          {"index", id},
          {"title", "Tab number " + std::to_string(id) + " of the benchmark"},
          {"url", "https://example.test/pages/" + std::to_string(id)},
          {"isActive", id == 0},
          {"isPinned", false},
          {"isAudible", false}};
}

std::string snapshot_text(int tabs) {
  json payload = json::array();
  for (int i = 0; i < tabs; ++i) payload.push_back(tab_json(i));
  return json{{"type", "event"}, {"name", "tabs.snapshot"}, {"payload", payload}}.dump();
}

// Read as a companion message, its tabs with it, and the cache replaced.
void BM_Snapshot2000TabsApplied(benchmark::State& state) {
  const std::string text = snapshot_text(2000);
  auto& app = bridge_app();
  const types::BrowserKey key{types::BrowserFamily::Chromium, "snapshot"};
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      auto message = bridge::read_companion_message(text);
      auto* event = message ? std::get_if<bridge::Event>(&*message) : nullptr;
      if (!event) {
        state.SkipWithError("the snapshot did not read");
        return;
      }
      if (!event->tabs || !*event->tabs) {
        state.SkipWithError("the tabs did not read");
        return;
      }
      app.state->tab_cache->set(key, std::move(**event->tabs));
    });
  state.counters["bytes"] = static_cast<double>(text.size());
  app.state->tab_cache->set(key, {});
}
BENCHMARK(BM_Snapshot2000TabsApplied)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListTabsQueryOver2000(benchmark::State& state) {
  auto& app = bridge_app();
  std::vector<types::Tab> tabs;
  for (int i = 0; i < 2000; ++i) tabs.push_back(*types::read_tab(tab_json(i)));
  const types::BrowserKey key{types::BrowserFamily::Chromium, "many"};
  app.state->tab_cache->set(key, std::move(tabs));
  auto args = std::make_shared<const json>(json{{"query", "number 1999 OF"}});
  if (app.app.invoke("browser_list_tabs", args)->size() != 1)
    state.SkipWithError("the query did not find its one tab");
  Samples samples(state);
  for (auto _ : state) samples.time([&] { app.app.invoke("browser_list_tabs", args); });
}
BENCHMARK(BM_ListTabsQueryOver2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One request on a fresh connection, as a page or a script would send it; answers the status.
int pair_request(boost::asio::io_context& io, std::uint16_t port, const std::string& variant) {
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  const std::string body = R"({"family":"chromium","variant":")" + variant + "\"}";
  const std::string request =
      "POST /pair-request HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string reply;
  boost::system::error_code error;
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), error);
  return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

void BM_PairRequestFlood(benchmark::State& state) {
  auto& app = bridge_app();
  boost::asio::io_context io;
  std::mt19937_64 random(7);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  const auto variant = [&] { return "v" + std::to_string(random() % 1000000000); };
#pragma GCC diagnostic pop
  // Up to the pending bound and past it, then measured.
  for (int i = 0; i < 200; ++i) pair_request(io, app.port, variant());
  const long before = resident_kib();
  int refused = 0;
  Samples samples(state);
  for (auto _ : state)
    samples.time([&] {
      if (pair_request(io, app.port, variant()) != 200) ++refused;
    });
  state.counters["rss_growth_kib"] = static_cast<double>(resident_kib() - before);
  state.counters["refused_share"] = static_cast<double>(refused) / state.iterations();
  state.counters["pending"] = static_cast<double>(app.state->pairings->pending_requests().size());
}
BENCHMARK(BM_PairRequestFlood)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
