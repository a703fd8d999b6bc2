// The runtime's hot paths in process: a dispatch to a ready context, a whole
// dormant-mount-acknowledge cycle, and one tick over 1,000 contexts per role.
// Dispatches report p50 and p99 of single operations as counters (ns).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"

namespace kelvo::extension_runtime {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class NullEmitter final : public EventEmitter {
 public:
  void emit_json(std::string, kelvo::Json) override {}
};

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = samples[samples.size() / 2];
  state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

DispatchOutcome dispatch(ExtensionRuntimeManager& manager, EventEmitter& events,
                         onboarding_intercept::StashRegistry& stash, const std::string& id,
                         ContextRole role) {
  return onboarding_intercept::dispatch_to_extension_inner(
      manager, events, [](const std::string&) { return std::optional<std::string>(); },
      [](const std::string&) { return true; }, stash, id,
      {MessageKind::Command, kelvo::Json{{"commandId", "run"}}, TriggerSource::Search}, role,
      manager.now());
}

void BM_DispatchToReadyView(benchmark::State& state) {
  ExtensionRuntimeManager manager;
  NullEmitter events;
  onboarding_intercept::StashRegistry stash;
  manager.ensure_worker_mounted("warm", manager.now());
  dispatch(manager, events, stash, "ext", ContextRole::View);
  manager.on_ready_ack("ext", 1, ContextRole::View, manager.now());
  std::vector<double> samples;
  samples.reserve(10000);
  for (auto _ : state) {
    const auto start = Steady::now();
    benchmark::DoNotOptimize(dispatch(manager, events, stash, "ext", ContextRole::View));
    samples.push_back(std::chrono::duration<double, std::nano>(Steady::now() - start).count());
  }
  report_percentiles(state, samples);
}
BENCHMARK(BM_DispatchToReadyView)->Iterations(10000);

void BM_DormantMountAckCycle(benchmark::State& state) {
  ExtensionRuntimeManager manager;
  NullEmitter events;
  onboarding_intercept::StashRegistry stash;
  std::vector<double> samples;
  samples.reserve(10000);
  std::uint64_t token = 0;
  for (auto _ : state) {
    const auto start = Steady::now();
    dispatch(manager, events, stash, "ext", ContextRole::Worker);
    benchmark::DoNotOptimize(
        manager.on_ready_ack("ext", ++token, ContextRole::Worker, manager.now()));
    manager.on_unmount_ack("ext", ContextRole::Worker);
    samples.push_back(std::chrono::duration<double, std::nano>(Steady::now() - start).count());
  }
  report_percentiles(state, samples);
}
BENCHMARK(BM_DormantMountAckCycle)->Iterations(10000);

void BM_TickOverThousandContextsPerRole(benchmark::State& state) {
  ExtensionRuntimeManager manager;
  NullEmitter events;
  const auto now = manager.now();
  for (int i = 0; i < 1000; ++i) {
    const auto id = "ext-" + std::to_string(i);
    manager.ensure_worker_mounted(id, now);
    manager.on_ready_ack(id, static_cast<std::uint64_t>(i + 1), ContextRole::Worker, now);
    manager.enqueue_view(id, {MessageKind::PredictiveWarm, nullptr, TriggerSource::Search}, now);
    manager.on_ready_ack(id, static_cast<std::uint64_t>(i + 1), ContextRole::View, now);
  }
  // Every context ready and active: a tick visits all and changes nothing.
  for (auto _ : state) tick_once(manager, events, now + 1s);
}
BENCHMARK(BM_TickOverThousandContextsPerRole)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::extension_runtime
