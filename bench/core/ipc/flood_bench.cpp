// 100 MB floods through the real `kelvo` over its socket, as a subscribed
// window reads them: a child's output ("kelvo:shell:chunk"), or a run's
// output written line by line ("runs:output"). Reports the delivered rate and
// how far kelvo's resident memory rose above where it stood before the flood
// (sampled from /proc every 5 ms).
//
// Arguments: 0 a child, 1 a run; whether the reader pauses 2 s halfway;
// whether a second subscriber never reads (it holds the flood until the
// server's stall limit drops it). Runs from the build tree (KELVO_BINARY_DIR
// defaults to it).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace {

using namespace std::chrono_literals;
using kelvo::Json;
using kelvo::host::IpcSocketClient;
using kelvo::process_testing::KelvoHome;

constexpr int kLines = 100'000;  // of 1000 bytes with the line feed
constexpr int kPad = 991;

std::string line_text(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d ", n);
  return number + std::string(kPad, static_cast<char>('a' + n % 26));
}

const std::string kPython = "/usr/bin/python3";
const std::string kFloodScript =
    "import sys\nout = sys.stdout.buffer\nfor n in range(" + std::to_string(kLines) +
    "):\n    out.write(b'%08d %s\\n' % (n, bytes([97 + n % 26]) * " + std::to_string(kPad) + "))\n";

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// The highest resident size of `pid` while it lives.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid)
      : pid_(pid), thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), resident_kib(pid_));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  long peak_kib() const { return peak_; }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

IpcSocketClient connect(const KelvoHome& home) {
  auto client = IpcSocketClient::connect(home.socket());
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

void call(IpcSocketClient& client, const std::string& command, const Json& args) {
  auto reply = client.call("main", command, args);
  if (!reply || (*reply)["ok"] != true)
    throw std::runtime_error(command + " failed: " + (reply ? reply->dump() : reply.error()));
}

IpcSocketClient subscriber(const KelvoHome& home) {
  auto client = connect(home);
  if (!client.subscribe("main")) throw std::runtime_error("subscribe failed");
  return client;
}

bool payload_is(const Json& event, const std::string& name, const std::string& key) {
  return event.value("event", "") == name && event["payload"].value(key, "") == "flood";
}

void BM_Flood(benchmark::State& state) {
  const bool run_output = state.range(0) == 1;
  const bool pause = state.range(1) != 0;
  const bool stalled_subscriber = state.range(2) != 0;
  if (!::getenv("KELVO_BINARY_DIR")) ::setenv("KELVO_BINARY_DIR", KELVO_BUILD_DIR, 1);

  for (auto _ : state) {
    state.PauseTiming();
    KelvoHome home;
    auto kelvo = home.start_kelvo();
    if (!home.wait_for_socket()) {
      state.SkipWithError("kelvo did not start");
      return;
    }
    auto control = connect(home);
    call(control, "shell_grant_trust", {{"extensionId", "kelvo"}, {"binaryPath", kPython}});
    call(control, "runs_start",
         {{"id", "flood"}, {"kind", "custom"}, {"label", "flood"}, {"cancellable", true}});
    std::optional<IpcSocketClient> stalled;
    if (stalled_subscriber) stalled.emplace(subscriber(home));
    auto reader = subscriber(home);
    std::this_thread::sleep_for(1s);  // start-up's own work done
    const long before = resident_kib(kelvo->pid());
    RssSampler sampler(kelvo->pid());
    state.ResumeTiming();

    std::thread writing;
    if (run_output) {
      writing = std::thread([&] {
        for (int n = 0; n < kLines; ++n)
          call(control, "runs_write", {{"id", "flood"}, {"line", line_text(n)}});
        call(control, "runs_done", {{"id", "flood"}});
      });
    } else {
      call(control, "shell_spawn",
           {{"extensionId", "kelvo"},
            {"spawnId", "flood"},
            {"program", kPython},
            {"args", {"-c", kFloodScript}}});
    }
    int lines = 0;
    bool ended = false;
    while (!ended) {
      auto text = reader.read_line(60s);
      if (!text) break;
      const Json event = Json::parse(*text);
      if (run_output ? payload_is(event, "runs:output", "id")
                     : payload_is(event, "kelvo:shell:chunk", "spawnId")) {
        if (++lines == kLines / 2 && pause) std::this_thread::sleep_for(2s);
      }
      ended = run_output ? payload_is(event, "runs:state-changed", "id") &&
                               event["payload"]["status"] == "succeeded"
                         : payload_is(event, "kelvo:shell:done", "spawnId");
    }
    if (writing.joinable()) writing.join();

    state.PauseTiming();
    state.counters["lines_delivered"] = lines;
    state.counters["rss_growth_MiB"] = static_cast<double>(sampler.peak_kib() - before) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    if (lines != kLines || !ended) state.SkipWithError("the reader did not get the whole flood");
    kelvo->signal(SIGTERM);
    kelvo->wait();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kLines} * (kPad + 9));
  state.SetLabel(std::string(run_output ? "runs:output" : "shell chunks") +
                 (pause ? ", 2 s pause" : "") +
                 (stalled_subscriber ? ", a subscriber that never reads" : ""));
}
BENCHMARK(BM_Flood)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
