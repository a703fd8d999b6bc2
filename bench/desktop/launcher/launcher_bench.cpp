// The launcher shell's hot paths: the page's show, hide and height commands
// in process and over the socket (beside a plain no-op round trip), the
// event bridge from emit to a poll's reply with 1, 4 and 16 followed
// windows, bursts with no poll (as fast as emitted, and 10,000 at once against
// the bounded queue), a nested payload with its keys ascending or not, a drag
// move with snapping, and a /proc refresh of the running applications. Each
// reports its p99 in microseconds beside the mean.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"
#include "kelvo/platform/workspace.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = kelvo::Json;

// Per-iteration times, for the p99 counter.
class Samples {
 public:
  explicit Samples(benchmark::State& state) : state_(state) {
    times_.reserve(static_cast<std::size_t>(
        std::min<benchmark::IterationCount>(state.max_iterations, 1'000'000)));
  }
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto at = static_cast<std::size_t>(static_cast<double>(times_.size() - 1) * 0.99);
    state_.counters["p99_us"] = std::chrono::duration<double, std::micro>(times_[at]).count();
  }
  template <class Work>
  void time(Work&& work) {
    const auto start = Clock::now();
    work();
    times_.push_back(Clock::now() - start);
  }

 private:
  benchmark::State& state_;
  std::vector<Clock::duration> times_;
};

// The application for the whole run, with a no-op command beside the real
// ones and 16 hidden windows for the bridge's followers.
kelvo::bench::BenchApp& bench_app() {
  static kelvo::bench::BenchApp app("kelvo-launcher-bench", [](kelvo::app::Application& app) {
    app.router().add({"bench_no_op", kelvo::ipc::CommandMode::Sync,
                      [](kelvo::ipc::Call&) -> kelvo::ipc::CommandResult { return nullptr; }});
  });
  static const bool followers_created = [] {
    for (int i = 0; i < 16; ++i) {
      kelvo::host::WindowConfig config;
      config.label = "follower-" + std::to_string(i);
      config.visible = false;
      (void)app.app().windows().create(config);
    }
    return true;
  }();
  (void)followers_created;
  return app;
}

const json kHeight = {{"height", 300}};

void InProcessCommand(benchmark::State& state, const char* first, const json& first_args,
                      const char* second, const json& second_args) {
  auto& app = bench_app();
  Samples samples(state);
  bool flip = false;
  for (auto _ : state) {
    samples.time([&] { flip ? app.invoke(first, first_args) : app.invoke(second, second_args); });
    flip = !flip;
  }
}

void InProcessShowHide(benchmark::State& state) {
  InProcessCommand(state, "show", json::object(), "hide", json::object());
}
BENCHMARK(InProcessShowHide)->UseRealTime();

void InProcessHeight(benchmark::State& state) {
  InProcessCommand(state, "set_launcher_height", kHeight, "set_launcher_height", {{"height", 420}});
}
BENCHMARK(InProcessHeight)->UseRealTime();

void InProcessNoOp(benchmark::State& state) {
  InProcessCommand(state, "bench_no_op", json::object(), "bench_no_op", json::object());
}
BENCHMARK(InProcessNoOp)->UseRealTime();

void SocketCommand(benchmark::State& state, const char* first, const json& first_args,
                   const char* second, const json& second_args) {
  auto client = kelvo::host::IpcSocketClient::connect(bench_app().socket_path());
  if (!client) std::abort();
  Samples samples(state);
  bool flip = false;
  for (auto _ : state) {
    samples.time([&] {
      auto reply = flip ? client->call("main", first, first_args)
                        : client->call("main", second, second_args);
      if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
    });
    flip = !flip;
  }
}

void SocketShowHide(benchmark::State& state) {
  SocketCommand(state, "show", json::object(), "hide", json::object());
}
BENCHMARK(SocketShowHide)->UseRealTime();

void SocketHeight(benchmark::State& state) {
  SocketCommand(state, "set_launcher_height", kHeight, "set_launcher_height", {{"height", 420}});
}
BENCHMARK(SocketHeight)->UseRealTime();

void SocketNoOpRoundTrip(benchmark::State& state) {
  SocketCommand(state, "bench_no_op", json::object(), "bench_no_op", json::object());
}
BENCHMARK(SocketNoOpRoundTrip)->UseRealTime();

// One event emitted, and the page's poll over the socket returning it,
// while `followers` other windows each have a socket connection following
// them (they receive it directly).
void BridgeEmitToPoll(benchmark::State& state) {
  auto& app = bench_app();
  const auto followers = static_cast<int>(state.range(0));
  std::vector<kelvo::host::IpcSocketClient> following;
  for (int i = 0; i < followers; ++i) {
    auto client = kelvo::host::IpcSocketClient::connect(app.socket_path());
    if (!client || !client->subscribe("follower-" + std::to_string(i))) std::abort();
    following.push_back(std::move(*client));
  }
  std::atomic<bool> draining{true};
  std::vector<std::thread> drains;
  for (auto& client : following)
    drains.emplace_back([&client, &draining] {
      while (draining.load()) (void)client.read_line(std::chrono::milliseconds(50));
    });
  auto page = kelvo::host::IpcSocketClient::connect(app.socket_path());
  if (!page) std::abort();
  (void)page->call("main", "bridge_poll", json::object());  // the first poll ends the broadcast
  const auto& registry = app.app().state();
  Samples samples(state);
  std::int64_t id = 0;
  for (auto _ : state) {
    samples.time([&] {
      const auto poll = [&] {
        const json request = {{"id", ++id}, {"window", "main"}, {"command", "bridge_poll"}};
        if (!page->send_line(request.dump())) std::abort();
      };
      poll();
      kelvo::event_bridge::bridge_emit(registry, "bench:event", json{{"n", id}});
      for (;;) {
        auto line = page->read_line(std::chrono::seconds(5));
        if (!line) std::abort();
        if (line->rfind("{\"id\"", 0) != 0) continue;
        if (line->find("\"bench:event\"") != std::string::npos) break;
        poll();  // a reply with earlier events only
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * (followers + 1));
  draining = false;
  for (auto& drain : drains) drain.join();
}
BENCHMARK(BridgeEmitToPoll)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

// Events to 4 followed windows and the page's queue, as fast as they are emitted.
void BridgeFanOutThroughput(benchmark::State& state) {
  auto& app = bench_app();
  const auto& registry = app.app().state();
  for (auto _ : state) kelvo::event_bridge::bridge_emit(registry, "bench:burst", json{{"n", 1}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BridgeFanOutThroughput)->UseRealTime();

// A browser's tab list, 20 tabs of 5 keys each, written ascending (0) or
// descending (1): what the bridge's key sort adds to a payload's way out.
void BridgeFanOutPayloadOrder(benchmark::State& state) {
  auto& app = bench_app();
  const auto& registry = app.app().state();
  const bool descending = state.range(0) == 1;
  const auto object = [descending](std::vector<std::pair<const char*, json>> members) {
    if (descending) std::reverse(members.begin(), members.end());
    json out = json::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    return out;
  };
  json tabs = json::array();
  for (int i = 0; i < 20; ++i)
    tabs.push_back(object({{"active", i == 0},
                           {"id", i},
                           {"title", "Tab " + std::to_string(i)},
                           {"url", "https://example.com/" + std::to_string(i)},
                           {"windowId", 1}}));
  const json payload = object({{"browser", "chromium"}, {"tabs", tabs}, {"type", "tabs"}});
  for (auto _ : state) kelvo::event_bridge::bridge_emit(registry, "bench:tabs", payload);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BridgeFanOutPayloadOrder)->Arg(0)->Arg(1)->UseRealTime();

long resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// 10,000 events while the page does not poll: the queue keeps the newest
// 1,024 and the process does not grow burst after burst.
void BridgeBurstWithoutPoll(benchmark::State& state) {
  constexpr int kBurst = 10'000;
  auto& app = bench_app();
  const auto& registry = app.app().state();
  auto bridge = registry.try_get<kelvo::event_bridge::EventBridge>();
  if (!bridge) std::abort();
  // From the first poll on the launcher's events queue instead of broadcasting.
  if (!bridge->poller_connected())
    bridge->poll([](std::vector<kelvo::event_bridge::BridgeEvent>) {});
  const auto burst = [&] {
    for (int i = 0; i < kBurst; ++i)
      kelvo::event_bridge::bridge_emit(registry, "bench:burst", json{{"n", i}});
  };
  burst();  // fills the queue, so growth below is the steady state
  const long before = resident_kib();
  Samples samples(state);
  for (auto _ : state) samples.time(burst);
  if (bridge->queued() != kelvo::event_bridge::kQueueLimit) std::abort();
  state.counters["queued"] = static_cast<double>(bridge->queued());
  state.counters["rss_growth_kib"] = static_cast<double>(resident_kib() - before);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BridgeBurstWithoutPoll)->UseRealTime();

void WindowDragMoveWithSnapping(benchmark::State& state) {
  auto& app = bench_app();
  app.invoke("show", json::object());
  app.invoke("window_drag_start", {{"label", "main"}});
  Samples samples(state);
  double dx = 1;
  for (auto _ : state) {
    samples.time([&] {
      app.invoke("window_drag_move", {{"label", "main"}, {"dx", dx}, {"dy", 0}});
    });
    dx = -dx;
  }
  app.invoke("window_drag_end", {{"label", "main"}});
}
BENCHMARK(WindowDragMoveWithSnapping)->UseRealTime();

// A refresh of the running applications over this machine's /proc.
void ProcRefresh(benchmark::State& state) {
  auto clock = std::make_shared<kelvo::ManualClock>();
  auto workspace = kelvo::platform::make_linux_workspace(clock);
  Samples samples(state);
  for (auto _ : state) {
    clock->advance(std::chrono::seconds(1));
    samples.time([&] { benchmark::DoNotOptimize(workspace->running_applications()); });
  }
}
BENCHMARK(ProcRefresh)->UseRealTime();

}  // namespace
